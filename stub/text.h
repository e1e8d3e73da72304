// Character classes, and the small steps that parsing a command line or a format is made of.
#pragma once

#include <array>
#include <stdint.h>

namespace char_class {
constexpr uint8_t upper = 0x01;
constexpr uint8_t lower = 0x02;
constexpr uint8_t digit = 0x04;
constexpr uint8_t control = 0x08;
constexpr uint8_t punctuation = 0x10;
constexpr uint8_t white_space = 0x20;
constexpr uint8_t hex_letter = 0x40;
constexpr uint8_t hard_space = 0x80;
} // namespace char_class

// The classes of ISO 8859-1. So the byte 0xA0 is white space, even inside a UTF-8 character.
extern const std::array<uint8_t, 256> char_class_table;

constexpr char lower_case_bit = 0x20;

inline bool has_class(char byte, uint8_t classes)
{
    return (char_class_table[static_cast<uint8_t>(byte)] & classes) != 0;
}

inline bool is_white_space(char byte)
{
    return has_class(byte, char_class::white_space);
}

char* skip_whitespace(char* text);

bool string_has_prefix(const char* text, const char* prefix);

// These two step over what they are given if the text begins with it, and say whether it did.
bool skip_character(const char*& text, char character);
bool skip_prefix(const char*& text, const char* prefix);

// Base 0 takes "0x" for hexadecimal and "0" for octal. The value wraps at 64 bits. `end_out`,
// unless null, receives the first byte that was not read.
uint64_t parse_unsigned_number(const char* text, const char** end_out, uint32_t base);
