#include "stub/options.h"

#include "stub/command_line.h"
#include "stub/text.h"

#include <string.h>

namespace {

using Kind = FramebufferRequest::Kind;

constexpr int32_t quiet_log_level = 4;
constexpr int32_t debug_log_level = 10;

bool equals(const char* text, const char* word)
{
    return strcmp(text, word) == 0;
}

bool ends_item(const char* text)
{
    return *text == ',' || *text == '\0';
}

bool item_equals(const char* item, const char* word)
{
    return skip_prefix(item, word) && ends_item(item);
}

const char* next_item(const char* item)
{
    while (!ends_item(item))
        item++;
    skip_character(item, ',');
    return item;
}

// Needs at least one digit.
bool take_decimal(const char*& text, uint32_t& value)
{
    const char* start = text;
    value = static_cast<uint32_t>(parse_unsigned_number(start, &text, 10));
    return text != start;
}

// "mode=N"
bool parse_mode_number(const char* item)
{
    if (!skip_prefix(item, "mode="))
        return false;
    const auto mode = static_cast<uint32_t>(parse_unsigned_number(item, &item, 0));
    if (!ends_item(item))
        return false;

    framebuffer_request.kind = Kind::ModeNumber;
    framebuffer_request.mode_or_width = mode;
    return true;
}

// "WIDTHxHEIGHT", perhaps followed by "-rgb", "-bgr" or "-DEPTH"
bool parse_resolution(const char* item)
{
    uint32_t width = 0;
    uint32_t height = 0;
    if (!take_decimal(item, width) || !skip_character(item, 'x') || !take_decimal(item, height))
        return false;

    int32_t pixel_format = -1;
    uint32_t depth = 0;
    if (skip_character(item, '-')) {
        if (skip_prefix(item, "rgb"))
            pixel_format = static_cast<int32_t>(uefi::PixelFormat::Rgb);
        else if (skip_prefix(item, "bgr"))
            pixel_format = static_cast<int32_t>(uefi::PixelFormat::Bgr);
        else if (!take_decimal(item, depth))
            return false;
    }
    if (!ends_item(item))
        return false;

    framebuffer_request = {Kind::Resolution, width, height, pixel_format,
                           static_cast<uint8_t>(depth)};
    return true;
}

void apply_efi_list(const char* list)
{
    // Unlike the other items, this one is also taken back by a later list that lacks it.
    opt_novamap = option_list_contains(list, "novamap");

    if (option_list_contains(list, "disable_early_pci_dma"))
        opt_disable_early_pci_dma = true;
    if (option_list_contains(list, "no_disable_early_pci_dma"))
        opt_disable_early_pci_dma = false;
    if (option_list_contains(list, "debug"))
        stub_log_level = debug_log_level;
}

void apply_parameter(const char* name, const char* value)
{
    if (equals(name, "nokaslr"))
        opt_nokaslr = true;
    else if (equals(name, "quiet"))
        stub_log_level = quiet_log_level;
    else if (equals(name, "noinitrd"))
        opt_noinitrd = true;
    else if (equals(name, "efi") && value != nullptr)
        apply_efi_list(value);
    else if (equals(name, "video") && value != nullptr && skip_prefix(value, "efifb:"))
        parse_framebuffer_options(value);
}

} // namespace

bool option_list_contains(const char* list, const char* word)
{
    for (const char* item = list; *item != '\0'; item = next_item(item)) {
        if (item_equals(item, word))
            return true;
    }
    return false;
}

void parse_framebuffer_options(const char* list)
{
    for (const char* item = list; *item != '\0'; item = next_item(item)) {
        if (parse_mode_number(item) || parse_resolution(item))
            continue;
        if (item_equals(item, "auto"))
            framebuffer_request.kind = Kind::Largest;
        else if (item_equals(item, "list"))
            framebuffer_request.kind = Kind::List;
    }
}

char* split_next_parameter(char* text, const char** param_out, const char** value_out)
{
    bool opened_by_quote = *text == '"';
    char* name = opened_by_quote ? text + 1 : text;

    char* split = nullptr;
    char* end = name;
    for (bool quoted = opened_by_quote; *end != '\0' && (quoted || !is_white_space(*end)); end++) {
        if (*end == '=' && end != name && split == nullptr)
            split = end;
        if (*end == '"')
            quoted = !quoted;
    }

    const char* value = nullptr;
    if (split != nullptr) {
        *split = '\0';
        value = split + 1;
        opened_by_quote |= skip_character(value, '"');
    }
    if (opened_by_quote && end[-1] == '"')
        end[-1] = '\0';
    if (*end != '\0')
        *end++ = '\0';

    *param_out = name;
    *value_out = value;
    return skip_whitespace(end);
}

Status parse_stub_options(const char* command_line)
{
    if (command_line == nullptr)
        return Status::Success;

    const uint32_t length = strnlen(command_line, max_command_line_length);
    Pool<char> copy;
    if (const Status status = copy.allocate(length + 1); failed(status))
        return status;
    memcpy(copy.get(), command_line, length);
    copy.get()[length] = '\0';

    for (char* next = skip_whitespace(copy.get()); *next != '\0';) {
        const char* name = nullptr;
        const char* value = nullptr;
        next = split_next_parameter(next, &name, &value);
        if (value == nullptr && equals(name, "--"))
            break;
        apply_parameter(name, value);
    }
    return Status::Success;
}
