#include "stub/memory.h"

#include "lib/bytes.h"

#include <algorithm>

namespace {

using uefi::page_size;

constexpr uint32_t first_guess_in_descriptors = 32;
constexpr uint32_t spare_descriptors = 8;
constexpr uint64_t address_space_end = uint64_t{1} << 32;

} // namespace

Status read_memory_map(const MemoryMapRequest& request, uint8_t* buffer)
{
    uefi::Uintn key = 0;
    uint32_t version = 0;
    *request.memory_map_size = *request.buffer_size;
    *request.descriptor_size = 0;

    const Status status = boot_services().get_memory_map(request.memory_map_size, buffer, &key,
                                                         request.descriptor_size, &version);
    if (failed(status))
        return status;
    if (*request.descriptor_size == 0)
        return Status::LoadError;

    if (request.map_key != nullptr)
        *request.map_key = key;
    if (request.descriptor_version != nullptr)
        *request.descriptor_version = version;
    return Status::Success;
}

Status fetch_memory_map(const MemoryMapRequest& request)
{
    uefi::Uintn& buffer_size = *request.buffer_size;
    const uefi::Uintn& map_size = *request.memory_map_size;
    const uefi::Uintn& descriptor_size = *request.descriptor_size;

    // Allocating the buffer changes the map, so even the size that the firmware asks for can
    // turn out too small.
    buffer_size = first_guess_in_descriptors * sizeof(uefi::MemoryDescriptor);
    for (;;) {
        Pool<uint8_t> buffer;
        if (const Status status = buffer.allocate(buffer_size); failed(status))
            return status;

        const Status status = read_memory_map(request, buffer.get());
        if (failed(status) && status != Status::BufferTooSmall)
            return status;
        if (!failed(status) && (buffer_size - map_size) / descriptor_size >= spare_descriptors) {
            *request.memory_map = buffer.release();
            return Status::Success;
        }
        buffer_size = map_size + spare_descriptors * descriptor_size;
    }
}

Status allocate_pages_below(uint32_t size, uint32_t* start, uint32_t limit)
{
    if (size > max_allocation_size)
        return Status::OutOfResources;

    // The last byte of the last whole page. For the highest limit, both steps wrap.
    const uint32_t highest = align_down(limit + 1, page_size) - 1;

    uefi::PhysicalAddress address = highest;
    const Status status = boot_services().allocate_pages(
        uefi::AllocateType::MaxAddress, uefi::MemoryType::LoaderData, pages_for(size), &address);
    if (!failed(status))
        *start = static_cast<uint32_t>(address);
    return status;
}

Status allocate_first_fit_above(uint32_t size, uint32_t alignment, uint32_t* start, uint32_t floor)
{
    if (size > max_allocation_size)
        return Status::OutOfResources;

    MemoryMap map;
    const MemoryMapRequest request = map.request_without_key();
    if (const Status status = fetch_memory_map(request); failed(status))
        return status;
    const Pool<uint8_t> map_owner(map.buffer);

    const uint32_t pages = pages_for(size);
    for (const uefi::MemoryDescriptor& region : descriptors_of(request)) {
        const uint64_t region_start = region.physical_start;
        if (region.type != uefi::MemoryType::Conventional || region_start >= address_space_end)
            continue;

        uint64_t candidate =
            align_up(std::max<uint64_t>(region_start, floor), std::max(alignment, page_size));
        const uint64_t end = candidate + uint64_t{pages} * page_size;
        if (end > address_space_end || end > region_start + region.number_of_pages * page_size)
            continue;

        // The map may be out of date already: a refusal only rules this region out.
        if (!failed(boot_services().allocate_pages(
                uefi::AllocateType::Address, uefi::MemoryType::LoaderData, pages, &candidate))) {
            *start = static_cast<uint32_t>(candidate);
            return Status::Success;
        }
    }
    return Status::NotFound;
}

void release_pages(uint32_t size, uint32_t address)
{
    if (size != 0)
        ignore(boot_services().free_pages(address, pages_for(size)));
}
