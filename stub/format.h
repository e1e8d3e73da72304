// The stub's own printf: bounded, with UTF-16 arguments, and without division.
//
// It knows the flags "-+ #0", width and precision (also as "*"), the lengths hh, h, l and ll, and
// the conversions d, i, u, o, x, X, p, c and s. "l" means 32 bits for a number and UTF-16 for
// text. Any other conversion ends the output.
#pragma once

#include <stdarg.h>
#include <stdint.h>

// Returns the length of the whole output, however much of it was stored. Unless the size is 0
// the stored text is terminated, and it never ends inside a character converted from UTF-16.
uint32_t format_to_buffer_va(char* buffer, uint32_t size, const char* format, va_list arguments);

uint32_t format_to_buffer(char* buffer, uint32_t size, const char* format, ...);
