#include "stub/kernel_region.h"

#include "image/layout.h"
#include "lib/bytes.h"
#include "stub/console.h"
#include "stub/memory.h"

namespace {

constexpr uint32_t base_alignment = 0x200000;
constexpr uint32_t reservation_size = 0x2000000;

// Nothing uses the first pages above the base, so the firmware may keep them.
constexpr uint32_t reservation_offset = 0x3000;

// Enough to hold the reservation wherever the firmware's free region begins.
constexpr uint32_t allocation_size = reservation_size + base_alignment;

static_assert(reservation_offset <= KERNEL_OFFSET - TRANSLATION_TABLE_SIZE,
              "the head would build its translation table in foreign memory");
static_assert(KERNEL_OFFSET + MAX_KERNEL_FOOTPRINT <= reservation_offset + reservation_size,
              "the build would accept a kernel that overruns the reservation");

} // namespace

Status reserve_kernel_region(uint32_t* run_address, uint32_t* reserved_start,
                             uint32_t* reserved_size)
{
    uint32_t allocation = 0;
    const Status status =
        allocate_first_fit_above(allocation_size, uefi::page_size, &allocation, 0);
    if (failed(status)) {
        stub_log(AT_ERROR "ERROR: Unable to allocate memory for uncompressed kernel.\n");
        return status;
    }

    uint32_t base = align_down(allocation, base_alignment);
    if (allocation - base > reservation_offset) {
        base += base_alignment;
        stub_log(AT_INFO "Free memory starts at 0x%lx, setting kernel_base to 0x%lx\n", allocation,
                 base);
    }

    const uint32_t start = base + reservation_offset;
    const uint32_t end = start + reservation_size;
    release_pages(start - allocation, allocation);
    release_pages(allocation + allocation_size - end, end);

    *run_address = base + KERNEL_OFFSET;
    *reserved_start = start;
    *reserved_size = reservation_size;
    stub_log(AT_DEBUG "DEBUG: image addr == 0x%lx, reserve_addr == 0x%lx\n", *run_address, start);
    return Status::Success;
}
