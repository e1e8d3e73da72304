// The last stretch under boot services: the kernel's tree, the exit, and the virtual addresses
// of the runtime services.
#pragma once

#include "stub/memory.h"

// On success boot services are over and `new_tree` holds the tree's address. On failure the tree
// has been released again, and boot services may be shut down in part.
Status prepare_tree_and_leave_boot_services(uefi::Handle image, uint32_t* new_tree,
                                            uint64_t initrd_address, uint64_t initrd_size,
                                            const char* command_line, const void* source_tree,
                                            uint32_t source_size);

// Runs between each reading of the final map and the exit that uses its key. It must not
// allocate, free or print: any of those makes the key stale.
using ExitCallback = Status (*)(const MemoryMapRequest& request, void* context);

// Fetches the final map through the request and exits, with one retry for a stale key.
Status leave_boot_services(uefi::Handle image, const MemoryMapRequest& request, void* context,
                           ExitCallback callback);

struct ExitCallbackContext {
    std::span<uint8_t> runtime_map; // the buffer for SetVirtualAddressMap's descriptors
    uint32_t* runtime_count;
    void* tree;
};

// The ExitCallback of a boot: builds the runtime map and records the final map in the tree.
Status patch_memory_map_into_tree(const MemoryMapRequest& request, void* context);

// Gives each runtime region of the map its virtual address and, unless "novamap" is in force,
// copies its descriptor to the runtime map, which must have room.
void build_runtime_memory_map(uint8_t* map, uefi::Uintn map_size, uefi::Uintn descriptor_size,
                              uint8_t* runtime_map, uint32_t* count);
