// Messages on the firmware's text console. Nothing here allocates, so a failed allocation can
// still be reported; but all of it needs boot services.
#pragma once

#include <stdint.h>

// A message may begin with one of these: the byte 0x01 and its level as a digit.
#define AT_ERROR "\0013"
#define AT_WARNING "\0014"
#define AT_INFO "\0016"
#define AT_DEBUG "\0017"

// Formats a message and shows it if its level is below stub_log_level. A message with a level
// gets the prefix "EFI stub: "; one without is always shown. Returns the length of the formatted
// text, 0 when it is not shown, and -1 when it had to be cut.
int32_t stub_log(const char* message, ...);

// Puts a carriage return before each line feed. A byte that starts no valid sequence is shown as
// the character of the same value.
void console_write_utf8(const char* text);

void console_write_utf16(const char16_t* text);
