// A device tree through both of its readers: the RAM-start probe and the stub's copy.
//
// The packaged libfdt is not instrumented, so the tree and the copy each end at an unmapped page.

#include "lib/bytes.h"
#include "stub/device_tree.h"
#include "tests/host/fake_firmware.h"
#include "unpack/memory_probe.h"

#include <algorithm>
#include <libfdt.h>
#include <random>
#include <sys/mman.h>

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

namespace {

constexpr size_t tree_room = 0x2000;
constexpr size_t copy_size = 0x1000; // less, so that the copy can run out of room

// The end of `size` accessible bytes, with no access to as many on either side.
uint8_t* fenced_end(size_t size)
{
    void* block = mmap(nullptr, 3 * size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    uint8_t* start = static_cast<uint8_t*>(block) + size;
    require(block != MAP_FAILED && mprotect(start, size, PROT_READ | PROT_WRITE) == 0, "no memory");
    return start + size;
}

} // namespace

// No coverage leads into the library, so half of the mutations aim at what it trusts: a word
// becomes a tag, a length near zero, or an offset near the tree's end or anywhere inside it.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size,
                                          unsigned seed)
{
    std::minstd_rand chance(seed);
    if (size < 4 || chance() % 2 == 0)
        return LLVMFuzzerMutate(data, size, max_size);

    const size_t values[] = {chance() % 36 - 16, size - chance() % 32, chance() % size};
    const size_t word = chance() % (size / 4);
    fdt32_st(data + 4 * word, values[chance() % std::size(values)]);
    return size;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static uint8_t* const tree_end = fenced_end(tree_room);
    static uint8_t* const copy = fenced_end(copy_size) - copy_size;

    if (size < sizeof(fdt_header) || fdt_totalsize(data) > tree_room)
        return 0;

    // A reader has to see the header to learn the size, and the library wants 8-byte alignment.
    const size_t stated = std::max<size_t>(fdt_totalsize(data), sizeof(fdt_header));
    uint8_t* tree = tree_end - align_up(stated, 8);
    std::fill(std::copy_n(data, std::min(size, stated), tree), tree_end, 0xFF);

    // The probe stops at a range that holds the guess, and few hold 0.
    require(probe_memory_start(0, tree) % 0x200000 == 0, "a start of RAM off its boundary");

    const FakeFirmware firmware;
    std::fill_n(copy, copy_size, 0xFF);
    if (!build_device_tree(copy, copy_size, tree, stated, {"command line", 0x1000, 0x1000}))
        return 0;

    MemoryMap map;
    const bool recorded = record_memory_map(copy, map.request());
    if (fdt_check_full(tree, stated) == 0)
        require(recorded && fdt_check_full(copy, copy_size) == 0, "a sound tree was spoilt");
    return 0;
}
