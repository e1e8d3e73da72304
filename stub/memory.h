// The firmware's memory map and its pages. All that the stub allocates here is loader data.
#pragma once

#include "stub/firmware.h"

#include <iterator>

// The largest size that can still be rounded up to whole pages in 32 bits.
constexpr uint32_t max_allocation_size = 0xFFFFF000;

constexpr uint32_t pages_for(uint32_t size)
{
    return (size + uefi::page_size - 1) / uefi::page_size;
}

// Where fetch_memory_map leaves its results. The version and the key may be null.
struct MemoryMapRequest {
    uint8_t** memory_map;
    uefi::Uintn* memory_map_size;
    uefi::Uintn* descriptor_size;
    uint32_t* descriptor_version;
    uefi::Uintn* map_key;
    uefi::Uintn* buffer_size;
};

// The variables for a MemoryMapRequest to point at. The buffer is not owned.
struct MemoryMap {
    uint8_t* buffer = nullptr;
    uefi::Uintn size = 0;
    uefi::Uintn descriptor_size = 0;
    uint32_t descriptor_version = 0;
    uefi::Uintn key = 0;
    uefi::Uintn buffer_size = 0;

    MemoryMapRequest request()
    {
        return {&buffer, &size, &descriptor_size, &descriptor_version, &key, &buffer_size};
    }

    MemoryMapRequest request_without_key()
    {
        return {&buffer, &size, &descriptor_size, nullptr, nullptr, &buffer_size};
    }
};

// The descriptors of a map, for a range-based for. They lie the firmware's own distance apart.
struct Descriptors {
    uint8_t* next;
    uefi::Uintn bytes_left;
    uefi::Uintn descriptor_size;

    [[nodiscard]] Descriptors begin() const { return *this; }
    [[nodiscard]] static std::default_sentinel_t end() { return {}; }

    bool operator==(std::default_sentinel_t /*end*/) const { return bytes_left < descriptor_size; }
    auto& operator*() const { return *reinterpret_cast<uefi::MemoryDescriptor*>(next); }

    void operator++()
    {
        next += descriptor_size;
        bytes_left -= descriptor_size;
    }
};

inline Descriptors descriptors_of(const MemoryMapRequest& map)
{
    return {*map.memory_map, *map.memory_map_size, *map.descriptor_size};
}

// Reads the map into a new pool buffer, which the caller owns. At least 8 descriptors more fit
// in it, so that it can be read again at a time when allocating is no longer allowed.
Status fetch_memory_map(const MemoryMapRequest& request);

// Reads the map into `buffer`, whose size the request holds, and fills in the request's other
// variables. A map that cannot be walked, with descriptors of size 0, is EFI_LOAD_ERROR.
Status read_memory_map(const MemoryMapRequest& request, uint8_t* buffer);

// `limit` is the highest address that the range may reach. Stores the start only on success.
Status allocate_pages_below(uint32_t size, uint32_t* start, uint32_t limit);

// Takes the lowest place at or above `floor` in the first free region, in map order, that has
// one below 4 GB. The alignment is a power of two. Stores the start only on success.
Status allocate_first_fit_above(uint32_t size, uint32_t alignment, uint32_t* start, uint32_t floor);

// Does nothing for a size of 0.
void release_pages(uint32_t size, uint32_t address);

// Owns a range of pages, once it has a size, and gives them back at the end of its scope.
struct Pages {
    uint32_t address = 0;
    uint32_t size = 0;

    Pages() = default;
    Pages(const Pages&) = delete;
    Pages& operator=(const Pages&) = delete;
    ~Pages() { release_pages(size, address); }

    Status allocate_below(uint32_t wanted_size, uint32_t limit)
    {
        const Status status = allocate_pages_below(wanted_size, &address, limit);
        if (!failed(status))
            size = wanted_size;
        return status;
    }

    // Gives the pages up without freeing them, and returns their address.
    uint32_t release()
    {
        size = 0;
        return address;
    }
};
