// The device tree that the kernel receives, with the facts of this boot in its /chosen node.
#pragma once

#include "stub/memory.h"

// The total size that a tree's header gives.
uint32_t device_tree_size(const void* tree);

// The firmware's own tree and its size, or null when it has no valid one.
const void* find_firmware_device_tree(uint32_t* size);

struct ChosenFacts {
    const char* command_line; // may be null
    uint64_t initrd_address;
    uint64_t initrd_size; // 0 when there is no initial RAM disk
};

// Builds a packed tree in `buffer` from a source tree, or from nothing when that is null. A
// source size of 0 means unknown. The memory map's properties get placeholders.
[[nodiscard]] bool build_device_tree(void* buffer, uint32_t buffer_size, const void* source,
                                     uint32_t source_size, const ChosenFacts& facts);

// Overwrites those placeholders. Nothing moves and no firmware is called.
[[nodiscard]] bool record_memory_map(void* tree, const MemoryMapRequest& map);
