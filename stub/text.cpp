#include "stub/text.h"

#include <string.h>

namespace {

consteval std::array<uint8_t, 256> make_char_class_table()
{
    using namespace char_class;

    // Each range reaches up to the first byte of the next.
    constexpr struct {
        int first;
        uint8_t classes;
    } ranges[] = {
        {0x00, control},
        {'\t', control | white_space},
        {0x0E, control},
        {' ', white_space | hard_space},
        {'!', punctuation},
        {'0', digit},
        {':', punctuation},
        {'A', upper | hex_letter},
        {'G', upper},
        {'[', punctuation},
        {'a', lower | hex_letter},
        {'g', lower},
        {'{', punctuation},
        {0x7F, control},
        {0x80, 0},
        {0xA0, white_space | hard_space},
        {0xA1, punctuation},
        {0xC0, upper},
        {0xD7, punctuation},
        {0xD8, upper},
        {0xDF, lower},
        {0xF7, punctuation},
        {0xF8, lower},
    };

    std::array<uint8_t, 256> table = {};
    for (const auto& range : ranges) {
        for (size_t byte = range.first; byte < table.size(); byte++)
            table[byte] = range.classes;
    }
    return table;
}

bool is_hex_digit(char byte)
{
    return has_class(byte, char_class::digit | char_class::hex_letter);
}

uint32_t digit_value(char byte)
{
    return has_class(byte, char_class::digit) ? byte - '0' : (byte | lower_case_bit) - 'a' + 10;
}

uint32_t detect_base(const char*& text)
{
    if (text[0] != '0')
        return 10;
    if ((text[1] != 'x' && text[1] != 'X') || !is_hex_digit(text[2]))
        return 8;
    text += 2;
    return 16;
}

} // namespace

constexpr std::array<uint8_t, 256> char_class_table = make_char_class_table();

char* skip_whitespace(char* text)
{
    while (is_white_space(*text))
        text++;
    return text;
}

bool string_has_prefix(const char* text, const char* prefix)
{
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

bool skip_character(const char*& text, char character)
{
    if (*text != character)
        return false;
    text++;
    return true;
}

bool skip_prefix(const char*& text, const char* prefix)
{
    if (!string_has_prefix(text, prefix))
        return false;
    text += strlen(prefix);
    return true;
}

uint64_t parse_unsigned_number(const char* text, const char** end_out, uint32_t base)
{
    if (base == 0)
        base = detect_base(text);

    uint64_t value = 0;
    for (; is_hex_digit(*text) && digit_value(*text) < base; text++)
        value = value * base + digit_value(*text);

    if (end_out != nullptr)
        *end_out = text;
    return value;
}
