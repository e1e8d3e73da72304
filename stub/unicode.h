// What the console, the formatter and the command line all need to know of UTF-8 and UTF-16.
#pragma once

#include <stdint.h>

constexpr char32_t first_high_surrogate = 0xD800;
constexpr char32_t first_low_surrogate = 0xDC00;
constexpr char32_t surrogate_bits = 0x3FF;
constexpr char32_t first_paired_character = 0x10000;
constexpr char32_t last_character = 0x10FFFF;
constexpr char32_t replacement_character = 0xFFFD;

constexpr bool is_high_surrogate(char32_t unit)
{
    return (unit & ~surrogate_bits) == first_high_surrogate;
}

constexpr bool is_low_surrogate(char32_t unit)
{
    return (unit & ~surrogate_bits) == first_low_surrogate;
}

constexpr bool is_surrogate(char32_t unit)
{
    return is_high_surrogate(unit) || is_low_surrogate(unit);
}

constexpr char32_t join_surrogates(char32_t high, char32_t low)
{
    return first_paired_character + ((high & surrogate_bits) << 10) + (low & surrogate_bits);
}

// A lone surrogate gives 3, as does the replacement character that is written for it.
constexpr uint32_t utf8_length(char32_t character)
{
    if (character < 0x80)
        return 1;
    if (character < 0x800)
        return 2;
    return character < first_paired_character ? 3 : 4;
}
