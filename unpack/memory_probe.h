// Corrects the boot head's guess of where RAM starts from the boot loader's device tree.
//
// Runs before the image is relocated and its variables are cleared, so it writes only to the stack
// and to stack_guard_slot.
#pragma once

#include <stdint.h>

// Returns `default_start` when a memory range contains it, or when `tree` is no usable device
// tree; otherwise the lowest base below 4 GB, rounded up to 2 MB.
extern "C" uint32_t probe_memory_start(uint32_t default_start, const void* tree);

// The first cell of a property of the root node, or 1 when there is none.
uint32_t read_root_cell_count(const void* tree, const char* property_name);
