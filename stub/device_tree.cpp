#include "stub/device_tree.h"

#include "stub/console.h"
#include "unpack/tree_check.h"

#include <libfdt.h>

namespace {

constexpr int root_node = 0;

constexpr char map_start_property[] = "kelpo,uefi-mmap-start";
constexpr char map_size_property[] = "kelpo,uefi-mmap-size";
constexpr char descriptor_size_property[] = "kelpo,uefi-mmap-desc-size";
constexpr char descriptor_version_property[] = "kelpo,uefi-mmap-desc-ver";

// The library reads the list by words, and copies it without noticing that it has no end.
bool has_sound_reservation_list(const void* tree)
{
    return fdt_off_mem_rsvmap(tree) % sizeof(fdt32_t) == 0 && fdt_num_mem_rsv(tree) >= 0;
}

bool copy_tree(void* tree, int capacity, const void* source, uint32_t source_size)
{
    if (fdt_check_header(source) != 0) {
        stub_log(AT_ERROR "ERROR: Device Tree header not valid!\n");
        return false;
    }
    if (source_size != 0 && source_size < device_tree_size(source)) {
        stub_log(AT_ERROR "ERROR: Truncated device tree! foo!\n");
        return false;
    }
    return has_sound_reservation_list(source) && is_safe_to_walk(source) &&
           fdt_open_into(source, tree, capacity) == 0;
}

bool create_empty_tree(void* tree, int capacity)
{
    if (fdt_create_empty_tree(tree, capacity) != 0)
        return false;

    const int root = fdt_path_offset(tree, "/");
    fdt_setprop_u32(tree, root, "#address-cells", 2);
    fdt_setprop_u32(tree, root, "#size-cells", 2);
    return true;
}

// Under UEFI the memory map alone says what is reserved.
void delete_memory_reservations(void* tree)
{
    for (int index = fdt_num_mem_rsv(tree) - 1; index >= 0; index--)
        fdt_del_mem_rsv(tree, index);
}

// A property for which there is nothing to write keeps what the source tree says.
bool write_boot_properties(void* tree, const ChosenFacts& facts)
{
    int chosen = fdt_subnode_offset(tree, root_node, "chosen");
    if (chosen < 0)
        chosen = fdt_add_subnode(tree, root_node, "chosen");
    if (chosen < 0)
        return false;

    if (facts.command_line != nullptr && facts.command_line[0] != '\0') {
        const auto size = static_cast<int>(strlen(facts.command_line) + 1);
        if (fdt_setprop(tree, chosen, "bootargs", facts.command_line, size) != 0)
            return false;
    }
    if (facts.initrd_size == 0)
        return true;

    const uint64_t initrd_end = facts.initrd_address + facts.initrd_size;
    return fdt_setprop_u64(tree, chosen, "kelpo,initrd-start", facts.initrd_address) == 0 &&
           fdt_setprop_u64(tree, chosen, "kelpo,initrd-end", initrd_end) == 0;
}

bool write_firmware_properties(void* tree)
{
    const int chosen = fdt_subnode_offset(tree, root_node, "chosen");
    const auto placeholder = [=](const char* name, int size) {
        constexpr uint64_t all_ones = UINT64_MAX;
        return fdt_setprop(tree, chosen, name, &all_ones, size) == 0;
    };

    const auto system_table = reinterpret_cast<uintptr_t>(firmware_system_table);
    return fdt_setprop_u64(tree, chosen, "kelpo,uefi-system-table", system_table) == 0 &&
           placeholder(map_start_property, 8) && placeholder(map_size_property, 4) &&
           placeholder(descriptor_size_property, 4) && placeholder(descriptor_version_property, 4);
}

} // namespace

uint32_t device_tree_size(const void* tree)
{
    return fdt_totalsize(tree);
}

const void* find_firmware_device_tree(uint32_t* size)
{
    const void* tree = lookup_configuration_table(uefi::EFI_DTB_TABLE_GUID);
    if (tree == nullptr)
        return nullptr;
    if (fdt_check_header(tree) != 0) {
        stub_log(AT_ERROR "ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...\n");
        return nullptr;
    }
    *size = device_tree_size(tree);
    return tree;
}

bool build_device_tree(void* buffer, uint32_t buffer_size, const void* source, uint32_t source_size,
                       const ChosenFacts& facts)
{
    const auto capacity = static_cast<int>(buffer_size);
    const bool opened = source != nullptr ? copy_tree(buffer, capacity, source, source_size)
                                          : create_empty_tree(buffer, capacity);
    if (!opened)
        return false;

    delete_memory_reservations(buffer);
    if (!write_boot_properties(buffer, facts) || !write_firmware_properties(buffer))
        return false;
    fdt_pack(buffer);
    return true;
}

bool record_memory_map(void* tree, const MemoryMapRequest& map)
{
    const int chosen = fdt_path_offset(tree, "/chosen");
    const auto overwrite = [=](const char* name, uint32_t value) {
        return fdt_setprop_inplace_u32(tree, chosen, name, value) == 0;
    };

    const auto start = reinterpret_cast<uintptr_t>(*map.memory_map);
    return chosen >= 0 && fdt_setprop_inplace_u64(tree, chosen, map_start_property, start) == 0 &&
           overwrite(map_size_property, *map.memory_map_size) &&
           overwrite(descriptor_size_property, *map.descriptor_size) &&
           overwrite(descriptor_version_property, *map.descriptor_version);
}
