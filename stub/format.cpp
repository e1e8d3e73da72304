#include "stub/format.h"

#include "stub/text.h"
#include "stub/uefi/types.h"
#include "stub/unicode.h"

#include <algorithm>
#include <string.h>

namespace {

using uefi::Utf16Unit;

constexpr char hex_digit_table[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
                                      '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
constexpr int max_digits = 22; // 2^64 - 1 in octal

// Counts every byte, and stores those that fit.
class Output {
public:
    Output(char* buffer, uint32_t size) : buffer_(buffer), size_(size) {}

    void put(char byte)
    {
        if (count_ < size_)
            buffer_[count_] = byte;
        count_++;
    }

    void put(const char* bytes, uint32_t length)
    {
        while (length-- != 0)
            put(*bytes++);
    }

    void repeat(char byte, uint32_t count)
    {
        while (count-- != 0)
            put(byte);
    }

    // Stores the whole character, or ends the text in front of it.
    void put_utf8(char32_t character)
    {
        const uint32_t length = utf8_length(character);
        if (length == 1) {
            put(static_cast<char>(character));
        } else if (count_ + length >= size_) {
            put('\0');
            count_ += length - 1;
        } else {
            // The first byte starts with as many ones as there are bytes.
            uint32_t shift = 6 * (length - 1);
            put(static_cast<char>(0xFF00 >> length | character >> shift));
            while (shift != 0) {
                shift -= 6;
                put(static_cast<char>(0x80 | (character >> shift & 0x3F)));
            }
        }
    }

    uint32_t finish()
    {
        if (size_ != 0)
            buffer_[std::min(count_, size_ - 1)] = '\0';
        return count_;
    }

private:
    char* buffer_;
    uint32_t size_;
    uint32_t count_ = 0;
};

// Each flag's bit is its position in flag_characters.
constexpr char flag_characters[] = {'-', '+', ' ', '#', '0'};
enum Flag : uint32_t {
    left_justify = 1 << 0,
    plus_sign = 1 << 1,
    blank_sign = 1 << 2,
    alternate = 1 << 3,
    zero_pad = 1 << 4,
};

struct Conversion {
    uint32_t flags = 0;
    uint32_t width = 0;
    int32_t precision = -1;    // negative when there is none
    uint32_t bits = 32;        // of an integer
    bool utf16 = false;        // of a character or a string
    uint32_t least_digits = 1; // when there is no precision
    char letter = '\0';

    [[nodiscard]] bool has(Flag flag) const { return (flags & flag) != 0; }

    [[nodiscard]] uint32_t precision_or(uint32_t otherwise) const
    {
        return precision >= 0 ? precision : otherwise;
    }
};

// A width or a precision: digits, or "*" for the next argument. 0 when there is neither.
int32_t read_format_int(const char*& format, va_list& arguments)
{
    if (skip_character(format, '*'))
        return va_arg(arguments, int32_t);
    return static_cast<int32_t>(parse_unsigned_number(format, &format, 10));
}

// Reads from behind the "%" up to and including the conversion letter.
Conversion read_conversion(const char*& format, va_list& arguments)
{
    Conversion conversion;
    while (const void* flag = memchr(flag_characters, *format, sizeof flag_characters)) {
        conversion.flags |= 1 << (static_cast<const char*>(flag) - flag_characters);
        format++;
    }

    const int32_t width = read_format_int(format, arguments);
    conversion.width = width < 0 ? 0 - static_cast<uint32_t>(width) : width;
    if (width < 0)
        conversion.flags |= left_justify;

    if (skip_character(format, '.'))
        conversion.precision = read_format_int(format, arguments);
    if (conversion.has(left_justify) || conversion.precision >= 0)
        conversion.flags &= ~zero_pad;

    if (skip_prefix(format, "hh"))
        conversion.bits = 8;
    else if (skip_character(format, 'h'))
        conversion.bits = 16;
    else if (skip_prefix(format, "ll"))
        conversion.bits = 64;
    else
        conversion.utf16 = skip_character(format, 'l');

    conversion.letter = *format++;
    if (conversion.letter == 'p') {
        conversion.letter = 'x';
        conversion.bits = 32;
        conversion.least_digits = 8;
    }
    return conversion;
}

// Writes the blanks in front of a field's `length` bytes. Returns how many belong behind them.
uint32_t open_field(Output& output, const Conversion& conversion, uint32_t length)
{
    const uint32_t blanks = conversion.width > length ? conversion.width - length : 0;
    if (conversion.has(left_justify))
        return blanks;
    output.repeat(' ', blanks);
    return 0;
}

// Writes a value below 10000 into the four bytes before `end`.
void emit_four_digits(char* end, uint32_t value)
{
    for (int i = 0; i < 4; i++) {
        const uint32_t tenth = value * 0xCCD >> 15; // exact up to 16,388
        *--end = static_cast<char>('0' + value - 10 * tenth);
        value = tenth;
    }
}

// Writes the last four digits of a value and returns the rest. Exact up to 1,128,869,998.
uint32_t emit_four_digits_and_divide(char* end, uint32_t value)
{
    const auto rest = static_cast<uint32_t>(value * uint64_t{0x346DC5D7} >> 43);
    emit_four_digits(end, value - 10000 * rest);
    return rest;
}

// Long multiplication from base 2^16 to base 10000, where
//     2^16 = 6 5536,    2^32 = 42 9496 7296,    2^48 = 281 4749 7671 0656.
// No column's sum exceeds 1,125,520,955.
char* emit_decimal(char* end, uint64_t value)
{
    const uint32_t a0 = value & 0xFFFF;
    const uint32_t a1 = value >> 16 & 0xFFFF;
    const uint32_t a2 = value >> 32 & 0xFFFF;
    const uint32_t a3 = value >> 48;

    uint32_t carry = emit_four_digits_and_divide(end, a0 + 5536 * a1 + 7296 * a2 + 656 * a3);
    carry = emit_four_digits_and_divide(end - 4, carry + 6 * a1 + 9496 * a2 + 7671 * a3);
    carry = emit_four_digits_and_divide(end - 8, carry + 42 * a2 + 4749 * a3);
    carry = emit_four_digits_and_divide(end - 12, carry + 281 * a3);
    emit_four_digits(end - 16, carry);

    char* first = end - 20;
    while (first != end && *first == '0')
        first++;
    return first;
}

// Writes the digits backwards from `end` and returns the first. The value 0 has none.
char* emit_digits(char* end, uint64_t value, char letter)
{
    if (letter == 'o') {
        for (; value != 0; value >>= 3)
            *--end = static_cast<char>('0' + (value & 7));
    } else if (letter == 'x' || letter == 'X') {
        for (; value != 0; value >>= 4)
            *--end = static_cast<char>(hex_digit_table[value & 15] | (letter & lower_case_bit));
    } else {
        return emit_decimal(end, value);
    }
    return end;
}

// The prefix is a sign or "0x"; no conversion has both.
void put_number(Output& output, const Conversion& conversion, uint64_t magnitude,
                const char* prefix)
{
    char scratch[max_digits];
    const char* digits = emit_digits(scratch + max_digits, magnitude, conversion.letter);
    const auto digit_count = static_cast<uint32_t>(scratch + max_digits - digits);

    uint32_t places = std::max(conversion.precision_or(conversion.least_digits), digit_count);
    if (conversion.has(alternate)) {
        if (conversion.letter == 'o' && places == digit_count)
            places++;
        else if (conversion.letter == 'x' && places != 0)
            prefix = "0x";
        else if (conversion.letter == 'X' && places != 0)
            prefix = "0X";
    }

    const auto prefix_length = static_cast<uint32_t>(strlen(prefix));
    if (conversion.has(zero_pad) && conversion.width > prefix_length + places)
        places = conversion.width - prefix_length;

    const uint32_t blanks_behind = open_field(output, conversion, prefix_length + places);
    output.put(prefix, prefix_length);
    output.repeat('0', places - digit_count);
    output.put(digits, digit_count);
    output.repeat(' ', blanks_behind);
}

void put_integer(Output& output, const Conversion& conversion, va_list& arguments)
{
    const uint64_t mask = UINT64_MAX >> (64 - conversion.bits);
    uint64_t value =
        conversion.bits == 64 ? va_arg(arguments, uint64_t) : va_arg(arguments, uint32_t);
    value &= mask;

    const char* sign = "";
    if (conversion.letter == 'd' || conversion.letter == 'i') {
        if (value > mask / 2) {
            sign = "-";
            value = (0 - value) & mask;
        } else if (conversion.has(plus_sign)) {
            sign = "+";
        } else if (conversion.has(blank_sign)) {
            sign = " ";
        }
    }
    put_number(output, conversion, value, sign);
}

// Takes the next character off UTF-16 text and its UTF-8 length off `room`. Returns 0 at the end
// of either. It reads no unit that there is no room for: load options have no terminator.
char32_t take_character(const Utf16Unit*& text, uint32_t& room)
{
    if (room == 0)
        return 0;

    // NOLINTNEXTLINE(clang-analyzer-core.uninitialized.Assign): it misses that callers stop at 0
    char32_t character = text++->value;
    if (is_high_surrogate(character)) {
        if (room < utf8_length(first_paired_character))
            return 0;
        if (is_low_surrogate(text->value))
            character = join_surrogates(character, text++->value);
    }
    if (utf8_length(character) > room)
        return 0;

    room -= utf8_length(character);
    return is_surrogate(character) ? replacement_character : character;
}

void put_utf16(Output& output, const Conversion& conversion, const Utf16Unit* text, uint32_t room)
{
    uint32_t length = 0;
    const Utf16Unit* measured = text;
    for (uint32_t left = room; take_character(measured, left) != 0;)
        length = room - left;

    const uint32_t blanks_behind = open_field(output, conversion, length);
    while (const char32_t character = take_character(text, room))
        output.put_utf8(character);
    output.repeat(' ', blanks_behind);
}

void put_bytes(Output& output, const Conversion& conversion, const char* bytes, uint32_t length)
{
    const uint32_t blanks_behind = open_field(output, conversion, length);
    output.put(bytes, length);
    output.repeat(' ', blanks_behind);
}

void put_character(Output& output, const Conversion& conversion, uint32_t value)
{
    if (conversion.utf16) {
        const Utf16Unit text[] = {{static_cast<char16_t>(value)}, {}};
        put_utf16(output, conversion, text, INT32_MAX);
    } else {
        const auto byte = static_cast<char>(value);
        put_bytes(output, conversion, &byte, 1);
    }
}

void put_string(Output& output, const Conversion& conversion, const void* text)
{
    constexpr uint32_t null_length = sizeof "(null)" - 1;

    const uint32_t limit = conversion.precision_or(INT32_MAX);
    if (text == nullptr) {
        put_bytes(output, conversion, "(null)", limit >= null_length ? null_length : 0);
    } else if (conversion.utf16) {
        put_utf16(output, conversion, static_cast<const Utf16Unit*>(text), limit);
    } else {
        const auto* bytes = static_cast<const char*>(text);
        put_bytes(output, conversion, bytes, strnlen(bytes, limit));
    }
}

// Returns false for a letter that it does not know.
bool put_conversion(Output& output, const Conversion& conversion, va_list& arguments)
{
    if (conversion.letter == 'c')
        put_character(output, conversion, va_arg(arguments, uint32_t));
    else if (conversion.letter == 's')
        put_string(output, conversion, va_arg(arguments, const void*));
    else if (conversion.letter != '\0' && strchr("diuoxX", conversion.letter) != nullptr)
        put_integer(output, conversion, arguments);
    else
        return false;
    return true;
}

} // namespace

uint32_t format_to_buffer_va(char* buffer, uint32_t size, const char* format, va_list arguments)
{
    // A va_list parameter cannot portably be passed on by reference; a copy can.
    va_list remaining;
    va_copy(remaining, arguments);

    Output output(buffer, size);
    while (*format != '\0') {
        const char byte = *format++;
        if (byte != '%' || skip_character(format, '%'))
            output.put(byte);
        else if (!put_conversion(output, read_conversion(format, remaining), remaining))
            break;
    }

    va_end(remaining);
    return output.finish();
}

uint32_t format_to_buffer(char* buffer, uint32_t size, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const uint32_t length = format_to_buffer_va(buffer, size, format, arguments);
    va_end(arguments);
    return length;
}
