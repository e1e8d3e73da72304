// A seed for the kernel's random numbers.
#pragma once

#include "stub/firmware.h"

constexpr uefi::Guid RngSeedConfigTableGuid = uefi::guid("1CE1E5BC-7CEB-42F2-81E5-8AADF180F57B");

// `size` bytes of seed follow.
struct RngSeedRecord {
    uint32_t size;

    uint8_t* bytes() { return reinterpret_cast<uint8_t*>(this + 1); }
};

// Publishes 32 fresh bytes, followed by an earlier boot stage's seed if that has at most 512.
// After a failure that earlier seed is still in place.
Status install_rng_seed_table();
