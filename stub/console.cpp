#include "stub/console.h"

#include "stub/firmware.h"
#include "stub/format.h"
#include "stub/unicode.h"

#include <bit>

namespace {

constexpr char level_marker = '\001';
constexpr int32_t no_level = -1;
constexpr uint32_t message_buffer_size = 256;
constexpr uint32_t chunk_capacity = 128;

// Takes the level off the front of a message. A "c" in its place stands for none.
int32_t take_level(const char*& message)
{
    if (message[0] != level_marker)
        return no_level;

    const char level = message[1];
    if (level != 'c' && (level < '0' || level > '7'))
        return no_level;
    message += 2;
    return level == 'c' ? no_level : level - '0';
}

// Takes one character off UTF-8 text, or one byte where the text is malformed.
char32_t take_utf8_character(const char*& text)
{
    const auto lead = static_cast<uint8_t>(*text++);
    const uint32_t length = std::countl_one(lead);
    if (length < 2 || length > 4)
        return lead;

    char32_t character = lead & 0x7F >> length;
    for (uint32_t i = 0; i < length - 1; i++) {
        if ((text[i] & 0xC0) != 0x80)
            return lead;
        character = character << 6 | (text[i] & 0x3F);
    }
    if (character > last_character || is_surrogate(character) || utf8_length(character) != length)
        return lead;

    text += length - 1;
    return character;
}

int32_t log_message(const char* message, va_list arguments)
{
    const int32_t level = take_level(message);
    if (level >= stub_log_level)
        return 0;
    if (level != no_level)
        console_write_utf8("EFI stub: ");

    char text[message_buffer_size];
    const uint32_t length = format_to_buffer_va(text, sizeof text, message, arguments);
    console_write_utf8(text);
    if (length < sizeof text)
        return static_cast<int32_t>(length);

    console_write_utf8("[Message truncated]\n");
    return -1;
}

} // namespace

void console_write_utf16(const char16_t* text)
{
    uefi::SimpleTextOutput* console = firmware_system_table->console_out;
    ignore(console->output_string(console, text));
}

void console_write_utf8(const char* text)
{
    char16_t chunk[chunk_capacity];
    uint32_t count = 0;

    while (*text != '\0') {
        const char32_t character = take_utf8_character(text);
        if (character == '\n')
            chunk[count++] = '\r';
        if (character < first_paired_character) {
            chunk[count++] = character;
        } else {
            chunk[count++] = first_high_surrogate + ((character - first_paired_character) >> 10);
            chunk[count++] = first_low_surrogate + (character & surrogate_bits);
        }

        // The next character may take two units, and the terminator one more.
        if (count + 3 > chunk_capacity || *text == '\0') {
            chunk[count] = 0;
            console_write_utf16(chunk);
            count = 0;
        }
    }
}

int32_t stub_log(const char* message, ...)
{
    va_list arguments;
    va_start(arguments, message);
    const int32_t length = log_message(message, arguments);
    va_end(arguments);
    return length;
}
