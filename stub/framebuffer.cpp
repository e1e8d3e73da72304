#include "stub/framebuffer.h"

#include "stub/graphics_mode.h"

namespace {

using uefi::GraphicsOutput;

constexpr uint8_t display_kind_uefi = 0x70;
constexpr uint32_t feature_always = 1 << 0;
constexpr uint32_t feature_base_above_4gb = 1 << 1;

// Firmware may add a virtual output that mirrors the real ones, and the real one that shows the
// console is the one the user looks at.
GraphicsOutput* choose_output(std::span<uefi::Handle> handles, const uefi::Guid& protocol)
{
    GraphicsOutput* first_usable = nullptr;
    for (uefi::Handle handle : handles) {
        GraphicsOutput* output = nullptr;
        if (failed(handle_protocol(handle, protocol, output)) ||
            !has_frame_buffer(*output->mode->info))
            continue;

        void* marker = nullptr;
        if (!failed(handle_protocol(handle, uefi::EFI_CONSOLE_OUT_DEVICE_GUID, marker)))
            return output;
        if (first_usable == nullptr)
            first_usable = output;
    }
    return first_usable;
}

uefi::PixelMasks masks_of(const uefi::GraphicsModeInfo& mode)
{
    if (mode.pixel_format == uefi::PixelFormat::BitMask)
        return mode.masks;
    if (mode.pixel_format == uefi::PixelFormat::Rgb)
        return {.red = 0xFF, .green = 0xFF00, .blue = 0xFF0000, .reserved = 0xFF000000};
    return {.red = 0xFF0000, .green = 0xFF00, .blue = 0xFF, .reserved = 0xFF000000};
}

void describe_mode(FramebufferRecord& record, const uefi::GraphicsMode& current)
{
    const uefi::GraphicsModeInfo& mode = *current.info;
    record.display_kind = display_kind_uefi;
    record.fb_width = mode.width;
    record.fb_height = mode.height;
    record.base_high = current.frame_buffer_base >> 32;
    record.base_low = static_cast<uint32_t>(current.frame_buffer_base);
    record.fixed_one = 1;
    record.feature_flags = feature_always | (record.base_high != 0 ? feature_base_above_4gb : 0);

    const uefi::PixelMasks masks = masks_of(mode);
    record.bits_per_pixel =
        mask_shift_and_width(masks.red, &record.red_shift, &record.red_width) +
        mask_shift_and_width(masks.green, &record.green_shift, &record.green_width) +
        mask_shift_and_width(masks.blue, &record.blue_shift, &record.blue_width) +
        mask_shift_and_width(masks.reserved, &record.reserved_shift, &record.reserved_width);
    record.bytes_per_line = mode.pixels_per_scan_line * record.bits_per_pixel / 8;
    record.byte_size = uint32_t{record.bytes_per_line} * record.fb_height;
}

} // namespace

FramebufferRecord* install_framebuffer_record()
{
    Pool<FramebufferRecord> owner;
    if (failed(owner.allocate(sizeof(FramebufferRecord), uefi::MemoryType::RuntimeServicesData)))
        return nullptr;

    FramebufferRecord* record = owner.get();
    *record = {};
    return failed(owner.publish(FramebufferConfigTableGuid)) ? nullptr : record;
}

Status configure_framebuffer(FramebufferRecord* record, const uefi::Guid& protocol,
                             uefi::Uintn handles_size)
{
    Pool<uefi::Handle> handles;
    if (const Status status = handles.allocate(handles_size); failed(status))
        return status;
    if (const Status status = locate_handles(protocol, handles_size, handles.get()); failed(status))
        return status;

    GraphicsOutput* output = choose_output(handles.elements(handles_size), protocol);
    if (output == nullptr)
        return Status::NotFound;

    apply_framebuffer_request(output);
    describe_mode(*record, *output->mode);
    return Status::Success;
}

void remove_framebuffer_record(FramebufferRecord* record)
{
    if (record == nullptr)
        return;
    remove_configuration_table(FramebufferConfigTableGuid);
    free_pool(record);
}
