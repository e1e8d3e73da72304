// The command line: the first line of the image's UTF-16 load options, as UTF-8.
#pragma once

#include "stub/uefi/media.h"

constexpr uint32_t max_command_line_length = 1023;

// Returns a pool block that the caller owns and stores its size, or returns null. A line that is
// too long is cut at its last white space outside quotes, so that no parameter arrives in part.
// The text may end before the block does.
[[nodiscard]] char* load_options_to_utf8(const uefi::LoadedImage* loaded_image, int32_t* size_out);

// Lets a port mend its firmware's load options before the file loader scans them. Here it
// changes nothing.
void adjust_load_options_hook(const uefi::Utf16Unit** options_ptr, uint32_t* size_ptr);
