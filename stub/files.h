// Files that the load options name, from the volume that the image came from.
#pragma once

#include "stub/firmware.h"
#include "stub/uefi/media.h"

// Loads the file behind every occurrence of `option` (UTF-16, not terminated) into one block of
// pages, back to back, and passes the block to the caller. Address and size are 0 when there was
// nothing to load. The block stays below the soft limit if it can, else below the hard one.
// One bad file fails the whole call, which then holds nothing and writes no result.
Status load_files_named_by_option(const uefi::LoadedImage* image, const char16_t* option,
                                  int32_t option_bytes, uint32_t soft_limit, uint32_t hard_limit,
                                  uint32_t* load_address, uint32_t* load_size);
