// Tells the kernel where the firmware's frame buffer is and how its pixels are laid out.
#pragma once

#include "stub/firmware.h"

struct [[gnu::packed]] alignas(4) FramebufferRecord {
    uint8_t unused_00[15];
    uint8_t display_kind;
    uint8_t unused_10[2];
    uint16_t fb_width;
    uint16_t fb_height;
    uint16_t bits_per_pixel;
    uint32_t base_low;
    uint32_t byte_size;
    uint8_t unused_20[4];
    uint16_t bytes_per_line;
    uint8_t red_width, red_shift;
    uint8_t green_width, green_shift;
    uint8_t blue_width, blue_shift;
    uint8_t reserved_width, reserved_shift;
    uint8_t unused_2e[4];
    uint16_t fixed_one;
    uint8_t unused_34[2];
    uint32_t feature_flags;
    uint32_t base_high;
    uint8_t unused_3e[2];
};

static_assert(offsetof(FramebufferRecord, display_kind) == 0x0F, "the kernel reads it there");
static_assert(offsetof(FramebufferRecord, fb_width) == 0x12, "the kernel reads it there");
static_assert(offsetof(FramebufferRecord, bytes_per_line) == 0x24, "the kernel reads it there");
static_assert(offsetof(FramebufferRecord, fixed_one) == 0x32, "the kernel reads it there");
static_assert(offsetof(FramebufferRecord, feature_flags) == 0x36, "the kernel reads it there");
static_assert(sizeof(FramebufferRecord) == 64, "the kernel copies that many bytes");

// Installs a record of zeros as a configuration table. Null when that fails.
[[nodiscard]] FramebufferRecord* install_framebuffer_record();

// Chooses a graphics output, applies framebuffer_request to it, and describes the resulting
// mode. `handles_size` is the size in bytes that LocateHandle asks for.
Status configure_framebuffer(FramebufferRecord* record, const uefi::Guid& protocol,
                             uefi::Uintn handles_size);

// Removes the table and frees the record. Does nothing for null.
void remove_framebuffer_record(FramebufferRecord* record);
