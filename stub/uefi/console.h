// Text input and output, and the graphics output protocol.
#pragma once

#include "stub/uefi/types.h"

namespace uefi {

struct InputKey {
    uint16_t scan_code;
    char16_t character;
};

struct SimpleTextInput {
    UnusedSlot reset;
    Status (*read_key_stroke)(SimpleTextInput*, InputKey* key);
    Event wait_for_key;
};

struct SimpleTextOutput {
    UnusedSlot reset;
    Status (*output_string)(SimpleTextOutput*, const char16_t* text);
};

constexpr Guid EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID = guid("9042A9DE-23DC-4A38-96FB-7ADED080516A");

// Marks the handles that the firmware's console writes to. It has no interface.
constexpr Guid EFI_CONSOLE_OUT_DEVICE_GUID = guid("D3B36F2B-D551-11D4-9A46-0090273FC14D");

enum class PixelFormat : uint32_t {
    Rgb = 0,
    Bgr = 1,
    BitMask = 2,
    BltOnly = 3,
};

struct PixelMasks {
    uint32_t red;
    uint32_t green;
    uint32_t blue;
    uint32_t reserved;
};

struct GraphicsModeInfo {
    uint32_t version;
    uint32_t width;
    uint32_t height;
    PixelFormat pixel_format;
    PixelMasks masks;
    uint32_t pixels_per_scan_line;
};

struct GraphicsMode {
    uint32_t max_mode;
    uint32_t mode;
    GraphicsModeInfo* info;
    Uintn size_of_info;
    PhysicalAddress frame_buffer_base;
};

struct GraphicsOutput {
    Status (*query_mode)(GraphicsOutput*, uint32_t mode, Uintn* size, GraphicsModeInfo** info);
    Status (*set_mode)(GraphicsOutput*, uint32_t mode);
    UnusedSlot blt;
    GraphicsMode* mode;
};

} // namespace uefi
