// The boot head's entry for the firmware stub.
#pragma once

#include <stdint.h>

// Unpacks the kernel to `kernel_address` and enters it with the tree. Boot services must be over.
extern "C" [[noreturn]] void firmware_stub_handover(uint32_t kernel_address, const void* tree,
                                                    uint32_t tree_size);
