#include "stub/graphics_mode.h"

#include "stub/console.h"

#include <bit>

namespace {

using uefi::GraphicsModeInfo;
using uefi::GraphicsOutput;
using uefi::PixelFormat;

constexpr uint32_t list_pause_microseconds = 10'000'000;

bool query_mode(GraphicsOutput* output, uint32_t number, GraphicsModeInfo& mode)
{
    uefi::Uintn size = 0;
    GraphicsModeInfo* answer = nullptr;
    if (failed(output->query_mode(output, number, &size, &answer)))
        return false;
    mode = *answer;
    free_pool(answer);
    return true;
}

// Fails for the current mode, and for one that is of no use.
bool query_alternative(GraphicsOutput* output, uint32_t number, GraphicsModeInfo& mode)
{
    return number != output->mode->mode && query_mode(output, number, mode) &&
           has_frame_buffer(mode);
}

uint8_t depth_of(const GraphicsModeInfo& mode)
{
    return pixel_depth_from_masks(mode.pixel_format, mode.masks);
}

uint32_t choose_by_number(GraphicsOutput* output, uint32_t number)
{
    const uint32_t current = output->mode->mode;
    if (number == current)
        return current;

    GraphicsModeInfo mode;
    if (number >= output->mode->max_mode)
        stub_log(AT_ERROR "ERROR: Requested mode is invalid\n");
    else if (!query_mode(output, number, mode))
        stub_log(AT_ERROR "ERROR: Couldn't get mode information\n");
    else if (!has_frame_buffer(mode))
        stub_log(AT_ERROR "ERROR: Invalid PixelFormat\n");
    else
        return number;
    return current;
}

bool matches(const GraphicsModeInfo& mode, const FramebufferRequest& request)
{
    return mode.width == request.mode_or_width && mode.height == request.height &&
           (request.pixel_format < 0 ||
            static_cast<int32_t>(mode.pixel_format) == request.pixel_format) &&
           (request.depth == 0 || request.depth == depth_of(mode));
}

uint32_t choose_by_resolution(GraphicsOutput* output, const FramebufferRequest& request)
{
    if (matches(*output->mode->info, request))
        return output->mode->mode;

    for (uint32_t number = 0; number < output->mode->max_mode; number++) {
        GraphicsModeInfo mode;
        if (query_alternative(output, number, mode) && matches(mode, request))
            return number;
    }
    stub_log(AT_ERROR "ERROR: Couldn't find requested mode\n");
    return output->mode->mode;
}

// Orders modes by area, and those of equal area by depth.
uint64_t rank_of(const GraphicsModeInfo& mode)
{
    const uint32_t area = mode.width * mode.height;
    return uint64_t{area} << 8 | depth_of(mode);
}

uint32_t choose_largest(GraphicsOutput* output)
{
    uint32_t best = output->mode->mode;
    uint64_t best_rank = rank_of(*output->mode->info);

    for (uint32_t number = 0; number < output->mode->max_mode; number++) {
        GraphicsModeInfo mode;
        if (query_alternative(output, number, mode) && rank_of(mode) > best_rank) {
            best = number;
            best_rank = rank_of(mode);
        }
    }
    return best;
}

const char* label_of(PixelFormat format)
{
    switch (format) {
    case PixelFormat::Rgb:
        return "rgb";
    case PixelFormat::Bgr:
        return "bgr";
    case PixelFormat::BitMask:
        return "";
    case PixelFormat::BltOnly:
        return "blt";
    }
    return "xxx";
}

void list_modes(GraphicsOutput* output)
{
    stub_log("Available graphics modes are 0-%u\n", output->mode->max_mode - 1);
    console_write_utf8("  * = current mode\n  - = unusable mode\n");

    for (uint32_t number = 0; number < output->mode->max_mode; number++) {
        GraphicsModeInfo mode;
        if (!query_mode(output, number, mode))
            continue;

        // With a precision of 0, a depth of 0 prints nothing.
        const uint8_t depth = mode.pixel_format == PixelFormat::BitMask ? depth_of(mode) : 0;
        stub_log("Mode %3u %c%c: Resolution %ux%u-%s%.0hhu\n", number,
                 number == output->mode->mode ? '*' : ' ', has_frame_buffer(mode) ? ' ' : '-',
                 mode.width, mode.height, label_of(mode.pixel_format), depth);
    }

    console_write_utf8("\nPress any key to continue (or wait 10 seconds)\n");
    uefi::InputKey key;
    const Status status = wait_key_or_timeout(list_pause_microseconds, &key);
    if (failed(status) && status != Status::Timeout) {
        stub_log(AT_ERROR "ERROR: Unable to read key, continuing in 10 seconds\n");
        ignore(boot_services().stall(list_pause_microseconds));
    }
}

uint32_t choose_mode(GraphicsOutput* output, const FramebufferRequest& request)
{
    switch (request.kind) {
    case FramebufferRequest::Kind::ModeNumber:
        return choose_by_number(output, request.mode_or_width);
    case FramebufferRequest::Kind::Resolution:
        return choose_by_resolution(output, request);
    case FramebufferRequest::Kind::Largest:
        return choose_largest(output);
    case FramebufferRequest::Kind::List:
        list_modes(output);
        break;
    case FramebufferRequest::Kind::None:
        break;
    }
    return output->mode->mode;
}

Status wait_for_key(uefi::SimpleTextInput* input, uefi::Event timer, uint32_t microseconds,
                    uefi::InputKey* key)
{
    const uint64_t ticks = uint64_t{microseconds} * 10;
    if (const Status status = boot_services().set_timer(timer, uefi::TimerDelay::Relative, ticks);
        failed(status))
        return status;

    const uefi::Event events[] = {input->wait_for_key, timer};
    uefi::Uintn first = 0;
    if (const Status status = boot_services().wait_for_event(std::size(events), events, &first);
        failed(status))
        return status;
    return first == 0 ? input->read_key_stroke(input, key) : Status::Timeout;
}

} // namespace

uint8_t mask_shift_and_width(uint32_t mask, uint8_t* shift, uint8_t* width)
{
    *shift = mask != 0 ? std::countr_zero(mask) : 0;
    *width = std::bit_width(mask) - *shift;
    return *width;
}

uint8_t pixel_depth_from_masks(PixelFormat format, const uefi::PixelMasks& masks)
{
    if (format != PixelFormat::BitMask)
        return 32;

    uint8_t shift = 0;
    uint8_t width = 0;
    return mask_shift_and_width(masks.red | masks.green | masks.blue | masks.reserved, &shift,
                                &width);
}

Status wait_key_or_timeout(uint32_t microseconds, uefi::InputKey* key)
{
    uefi::SimpleTextInput* input = firmware_system_table->console_in;
    if (input == nullptr)
        return Status::Unsupported;

    uefi::Event timer = nullptr;
    Status status = boot_services().create_event(uefi::event_timer, 0, nullptr, nullptr, &timer);
    if (failed(status))
        return status;

    status = wait_for_key(input, timer, microseconds, key);
    ignore(boot_services().close_event(timer));
    return status;
}

void apply_framebuffer_request(GraphicsOutput* output)
{
    const uint32_t target = choose_mode(output, framebuffer_request);
    if (target != output->mode->mode && failed(output->set_mode(output, target)))
        stub_log(AT_ERROR "ERROR: Failed to set requested mode\n");
}
