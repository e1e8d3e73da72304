#include "stub/boot_exit.h"

#include "lib/bytes.h"
#include "stub/console.h"
#include "stub/device_tree.h"
#include "stub/pci.h"

#include <string.h>

namespace {

constexpr uint32_t tree_buffer_size = 0x200000;

// A region keeps its offset within these, so that the kernel can map it with large pages.
constexpr uint64_t small_granule = 0x10000;
constexpr uint64_t large_granule = 0x200000;

bool is_runtime(const uefi::MemoryDescriptor& region)
{
    return (region.attribute & uefi::memory_runtime) != 0;
}

// Places a region at or above `next`, which then lies behind it.
uint64_t assign_virtual_address(const uefi::MemoryDescriptor& region, uint64_t& next)
{
    const uint64_t offset = region.physical_start % small_granule;
    const uint64_t span = offset + region.number_of_pages * uefi::page_size;
    const bool large = region.physical_start % large_granule == 0 && span >= large_granule;

    const uint64_t base = align_up(next, large ? large_granule : small_granule);
    next = base + span;
    return base + offset;
}

uint32_t runtime_map_size(const MemoryMapRequest& map)
{
    uint32_t size = 0;
    for (const uefi::MemoryDescriptor& region : descriptors_of(map)) {
        if (is_runtime(region))
            size += *map.descriptor_size;
    }
    return size;
}

// There is no console any more. The kernel learns of a failure from the zeroed addresses.
void set_virtual_addresses(const MemoryMapRequest& map, uint8_t* runtime_map, uint32_t count)
{
    const uefi::Uintn descriptor_size = *map.descriptor_size;
    if (!failed(runtime_services().set_virtual_address_map(count * descriptor_size, descriptor_size,
                                                           *map.descriptor_version, runtime_map)))
        return;

    for (uefi::MemoryDescriptor& region : descriptors_of(map)) {
        if (is_runtime(region))
            region.virtual_start = 0;
    }
}

} // namespace

void build_runtime_memory_map(uint8_t* map, uefi::Uintn map_size, uefi::Uintn descriptor_size,
                              uint8_t* runtime_map, uint32_t* count)
{
    *count = 0;
    uint64_t next_address = runtime_va_base;

    for (uefi::MemoryDescriptor& region : Descriptors{map, map_size, descriptor_size}) {
        if (!is_runtime(region))
            continue;
        region.virtual_start = region.physical_start;
        if (opt_novamap)
            continue;
        if (!flat_runtime_mapping)
            region.virtual_start = assign_virtual_address(region, next_address);

        memcpy(runtime_map, &region, descriptor_size);
        runtime_map += descriptor_size;
        ++*count;
    }
}

Status patch_memory_map_into_tree(const MemoryMapRequest& request, void* context)
{
    const auto& exit = *static_cast<const ExitCallbackContext*>(context);
    if (!opt_novamap && runtime_map_size(request) > exit.runtime_map.size())
        return Status::LoadError;

    build_runtime_memory_map(*request.memory_map, *request.memory_map_size,
                             *request.descriptor_size, exit.runtime_map.data(), exit.runtime_count);
    return record_memory_map(exit.tree, request) ? Status::Success : Status::LoadError;
}

Status leave_boot_services(uefi::Handle image, const MemoryMapRequest& request, void* context,
                           ExitCallback callback)
{
    if (opt_disable_early_pci_dma)
        stop_pci_bridge_dma();

    if (const Status status = fetch_memory_map(request); failed(status))
        return status;
    Pool<uint8_t> final_map(*request.memory_map);
    if (const Status status = callback(request, context); failed(status))
        return status;

    // Even a failed exit may shut the allocator down, so from here on the buffer stays.
    final_map.release();
    if (const Status status = boot_services().exit_boot_services(image, *request.map_key);
        status != Status::InvalidParameter)
        return status;

    // An event handler changed the map in between. The first call has stopped those, so one
    // more try is enough.
    if (const Status status = read_memory_map(request, *request.memory_map); failed(status))
        return status;
    if (const Status status = callback(request, context); failed(status))
        return status;
    return boot_services().exit_boot_services(image, *request.map_key);
}

Status prepare_tree_and_leave_boot_services(uefi::Handle image, uint32_t* new_tree,
                                            uint64_t initrd_address, uint64_t initrd_size,
                                            const char* command_line, const void* source_tree,
                                            uint32_t source_size)
{
    // This first map is fetched for its buffer, which is large enough to become the runtime map.
    MemoryMap map;
    const MemoryMapRequest request = map.request();
    if (const Status status = fetch_memory_map(request); failed(status)) {
        stub_log(AT_ERROR "ERROR: Unable to retrieve UEFI memory map.\n");
        return status;
    }
    Pool<uint8_t> runtime_map(std::exchange(map.buffer, nullptr));

    stub_log(AT_INFO "Exiting boot services...\n");

    Pages tree;
    if (failed(tree.allocate_below(tree_buffer_size, UINT32_MAX))) {
        stub_log(AT_ERROR "ERROR: Unable to allocate memory for new device tree.\n");
        return Status::LoadError;
    }
    if (!build_device_tree(at_address(tree.address), tree.size, source_tree, source_size,
                           {command_line, initrd_address, initrd_size})) {
        stub_log(AT_ERROR "ERROR: Unable to construct new device tree.\n");
        return Status::LoadError;
    }

    uint32_t runtime_count = 0;
    ExitCallbackContext context = {
        .runtime_map = runtime_map.elements(map.buffer_size),
        .runtime_count = &runtime_count,
        .tree = at_address(tree.address),
    };
    if (failed(leave_boot_services(image, request, &context, patch_memory_map_into_tree))) {
        stub_log(AT_ERROR "ERROR: Exit boot services failed.\n");
        return Status::LoadError;
    }

    // Boot services are gone, and both buffers are the kernel's.
    *new_tree = tree.release();
    runtime_map.release();

    if (!opt_novamap)
        set_virtual_addresses(request, context.runtime_map.data(), runtime_count);
    return Status::Success;
}
