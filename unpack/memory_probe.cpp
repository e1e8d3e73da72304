/*
 * Chooses the address where RAM starts by checking a guess against the memory ranges in a device
 * tree. The tree has to pass its header check, a trial walk over its structure block and a check
 * of the root's cell counts, which set how many words form a base and a size. The guess stands
 * when one of these fails, when a range contains it or when no range offers a usable start.
 */
#include "unpack/memory_probe.h"

#include "lib/bytes.h"
#include "unpack/stack_guard.h"
#include "unpack/tree_check.h"

#include <algorithm>
#include <libfdt.h>

namespace {

constexpr uint32_t start_alignment = 0x200000;
constexpr uint32_t highest_start = align_down(UINT32_MAX, start_alignment);

bool is_device_tree(const void* tree)
{
    // libfdt refuses a misaligned tree too, but returns that answer by BX, which ARMv4 lacks.
    return tree != nullptr && reinterpret_cast<uintptr_t>(tree) % 8 == 0 &&
           fdt_magic(tree) == FDT_MAGIC;
}

bool is_usable_cell_count(uint32_t count)
{
    // Zero must not pass: with both counts 0 the loop over the ranges would never run out. Two
    // cells are what 64 bits can hold.
    return count == 1 || count == 2;
}

// What is left to read of a property's value. Bytes behind the last whole cell do not count.
struct Cells {
    const fdt32_t* next = nullptr;
    uint32_t count = 0;

    // Fails when the node has no such property.
    bool find(const void* tree, int node, const char* name)
    {
        int length = 0;
        next = static_cast<const fdt32_t*>(fdt_getprop(tree, node, name, &length));
        // The division is unsigned, so a negative length would become a huge count;
        // is_safe_to_walk has ruled that out.
        count = next != nullptr ? length / sizeof *next : 0;
        return next != nullptr;
    }

    uint64_t take_number(uint32_t cells)
    {
        uint64_t value = 0;
        for (; cells != 0; cells--, count--)
            value = value << 32 | fdt32_ld(next++);
        return value;
    }
};

bool is_memory_node(const void* tree, int node)
{
    const auto* type = static_cast<const char*>(fdt_getprop(tree, node, "device_type", nullptr));
    return type != nullptr && strcmp(type, "memory") == 0;
}

} // namespace

uint32_t read_root_cell_count(const void* tree, const char* property_name)
{
    Cells value;
    if (const int root = fdt_path_offset(tree, "/"); root >= 0)
        value.find(tree, root, property_name);
    return value.count != 0 ? value.take_number(1) : 1;
}

uint32_t probe_memory_start(uint32_t default_start, const void* tree)
{
    if (!is_device_tree(tree))
        return default_start;
    set_up_stack_guard();
    if (!is_safe_to_walk(tree))
        return default_start;

    const uint32_t address_cells = read_root_cell_count(tree, "#address-cells");
    const uint32_t size_cells = read_root_cell_count(tree, "#size-cells");
    if (!is_usable_cell_count(address_cells) || !is_usable_cell_count(size_cells))
        return default_start;

    uint32_t lowest = UINT32_MAX;
    for (int node = fdt_next_node(tree, -1, nullptr); node >= 0;
         node = fdt_next_node(tree, node, nullptr)) {
        Cells ranges;
        // An empty kelpo,usable-memory still counts as found, and reg is then ignored.
        if (is_memory_node(tree, node) && !ranges.find(tree, node, "kelpo,usable-memory"))
            ranges.find(tree, node, "reg");

        while (ranges.count >= address_cells + size_cells) {
            const uint64_t base = ranges.take_number(address_cells);
            const uint64_t size = ranges.take_number(size_cells);
            if (size == 0 || base > UINT32_MAX)
                continue;
            // Subtracting avoids the overflow that base + size could have. For 0x48000000 in a
            // range at 0x40000000 of size 0x20000000, the difference 0x08000000 is below the size.
            if (base <= default_start && default_start - base < size)
                return default_start;
            lowest = std::min(lowest, static_cast<uint32_t>(base));
        }
    }
    // Above 0xFFE00000 rounding up would wrap to 0. The bound also catches UINT32_MAX, which is
    // left when no range counted.
    return lowest <= highest_start ? align_up(lowest, start_alignment) : default_start;
}
