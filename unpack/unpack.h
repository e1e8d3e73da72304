// Turns the payload into the kernel at its run address.
#pragma once

#include "unpack/globals.h"

#include <stdint.h>

// Called once by the boot head, with the pointer table relocated and the variables cleared.
// Returns only when the whole kernel is in place.
extern "C" void unpack_payload(uint8_t* output, uintptr_t heap_start, uintptr_t heap_end,
                               uint32_t machine_number);

// The input is one XZ stream and then its unpacked size, a little-endian word that bounds the
// output. Returns 0, or -1 after it has passed the reason to the callback.
[[nodiscard]] int unpack_xz_buffer(const uint8_t* input, uint32_t input_length, uint8_t* output,
                                   ErrorCallback error_callback);
