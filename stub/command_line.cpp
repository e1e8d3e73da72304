#include "stub/command_line.h"

#include "stub/console.h"
#include "stub/firmware.h"
#include "stub/format.h"
#include "stub/text.h"
#include "stub/unicode.h"

namespace {

// How many bytes of UTF-8 are kept of the load options.
uint32_t measure_command_line(std::span<const uefi::Utf16Unit> units)
{
    uint32_t length = 0;
    uint32_t cut = 0;
    bool quoted = false;

    for (size_t i = 0; i < units.size(); i++) {
        char32_t character = units[i].value;
        if (character == '\0' || character == '\n')
            break;

        if (character == '"') {
            quoted = !quoted;
        } else if (character < 0x80) {
            if (!quoted && is_white_space(static_cast<char>(character)))
                cut = length;
        } else if (is_high_surrogate(character)) {
            if (i + 1 == units.size())
                break;
            if (is_low_surrogate(units[i + 1].value))
                character = join_surrogates(character, units[++i].value);
        }

        length += utf8_length(character);
        if (length > max_command_line_length) {
            stub_log(AT_ERROR "ERROR: Command line is too long: truncated to %d bytes\n", cut);
            return cut;
        }
    }
    return length;
}

} // namespace

char* load_options_to_utf8(const uefi::LoadedImage* loaded_image, int32_t* size_out)
{
    const uefi::Utf16Unit* options = loaded_image->load_options;
    const size_t unit_count = loaded_image->load_options_size / sizeof *options;
    const uint32_t length = options != nullptr ? measure_command_line({options, unit_count}) : 0;

    Pool<char> command_line;
    if (failed(command_line.allocate(length + 1)))
        return nullptr;

    format_to_buffer(command_line.get(), length + 1, "%.*ls", length, options);
    *size_out = static_cast<int32_t>(length + 1);
    return command_line.release();
}

void adjust_load_options_hook(const uefi::Utf16Unit** /*options_ptr*/, uint32_t* /*size_ptr*/) {}
