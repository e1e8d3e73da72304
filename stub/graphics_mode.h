// Puts a graphics output into the mode that the command line asks for.
#pragma once

#include "stub/firmware.h"

// Whether a mode has a frame buffer that the kernel can draw in.
inline bool has_frame_buffer(const uefi::GraphicsModeInfo& mode)
{
    return mode.pixel_format <= uefi::PixelFormat::BitMask;
}

// Carries framebuffer_request out. A request that cannot be met is reported and changes nothing.
void apply_framebuffer_request(uefi::GraphicsOutput* output);

// The span from a mask's lowest to its highest set bit. Returns the width as well.
uint8_t mask_shift_and_width(uint32_t mask, uint8_t* shift, uint8_t* width);

// The bits in a pixel: the span of all four masks together, or 32 in a format without masks.
uint8_t pixel_depth_from_masks(uefi::PixelFormat format, const uefi::PixelMasks& masks);

// Returns EFI_TIMEOUT when no key was pressed in time.
Status wait_key_or_timeout(uint32_t microseconds, uefi::InputKey* key);
