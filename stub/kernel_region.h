// The memory that the boot head unpacks the kernel into.
#pragma once

#include "stub/firmware.h"

// Reserves 32 MB in the first free region of at least 34 MB, just behind a 2 MB boundary that the
// kernel takes for the start of RAM. Writes its results only on success.
Status reserve_kernel_region(uint32_t* run_address, uint32_t* reserved_start,
                             uint32_t* reserved_size);
