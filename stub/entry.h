// The image as a UEFI application.
#pragma once

#include "stub/firmware.h"

constexpr uefi::Guid MemreserveConfigTableGuid = uefi::guid("888EB0C6-8EDE-4FF5-A8F0-9AEE5CB977C2");

// Published empty: what the fields mean is the kernel's business.
struct MemreserveRecord {
    uint32_t word0;
    uint32_t word1;
    uint64_t double_word;
};

// The PE entry point. Returns only when the boot has failed.
extern "C" Status uefi_image_entry(uefi::Handle image_handle, uefi::SystemTable* system_table);
