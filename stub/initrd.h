// The initial RAM disk, from whoever offers one through LoadFile2 on our vendor device path.
#pragma once

#include "stub/firmware.h"

constexpr uefi::Guid KELPO_EFI_INITRD_MEDIA_GUID =
    uefi::guid("5568E427-68FC-4F3D-AC74-CA555231CC68");

// Passes the pages to the caller; they reach no higher than the limit. That nobody offers a disk
// is no failure: address and size are then 0. A failure holds nothing and writes no result.
Status load_initrd_via_load_file2(uint32_t* load_address, uint32_t* load_size, uint32_t hard_limit);
