// The system table and the boot and runtime services.
#pragma once

#include "stub/uefi/console.h"
#include "stub/uefi/types.h"

namespace uefi {

// The page counts of allocate_pages and free_pages and a descriptor's number_of_pages are all in
// this unit.
constexpr uint32_t page_size = 4096;

enum class MemoryType : uint32_t {
    LoaderData = 2,
    RuntimeServicesData = 6,
    Conventional = 7,
    AcpiReclaim = 9,
};

// The type says how allocate_pages reads the address that it is given: as the highest one that the
// block may reach, or as its exact start. The start that was found comes back through the same
// pointer.
enum class AllocateType : uint32_t {
    MaxAddress = 1,
    Address = 2,
};

// In a map these lie the firmware's descriptor size apart, which may be any larger multiple of 4.
struct [[gnu::packed]] alignas(4) MemoryDescriptor {
    MemoryType type;
    // Packing drops the compiler's own padding, so this field is what keeps physical_start at
    // offset 8, where the firmware puts it.
    uint32_t padding;
    PhysicalAddress physical_start;
    uint64_t virtual_start;
    uint64_t number_of_pages;
    uint64_t attribute;
};

// The firmware goes on using a region with this attribute after the exit from boot services, so it
// needs a virtual address in the map for set_virtual_address_map.
constexpr uint64_t memory_runtime = uint64_t{1} << 63;

enum class SearchType : uint32_t {
    ByProtocol = 2,
};

enum class TimerDelay : uint32_t {
    Relative = 2,
};

constexpr uint32_t event_timer = 0x80000000;

struct TableHeader {
    uint64_t signature;
    uint32_t revision;
    uint32_t header_size;
    uint32_t crc32;
    uint32_t reserved;
};

// Calls go through these slots by position, so the order is binding: a slot left out or moved
// would send each later call to the wrong service. Every UnusedSlot name takes the room of one
// pointer.
struct BootServices {
    TableHeader header;
    UnusedSlot raise_tpl, restore_tpl;
    Status (*allocate_pages)(AllocateType, MemoryType, Uintn pages, PhysicalAddress* address);
    Status (*free_pages)(PhysicalAddress address, Uintn pages);
    // The size goes in as the room in bytes and comes back as the size of the map. The key names
    // this state of the map, and exit_boot_services wants the current one. Step through the map by
    // descriptor_size, not by sizeof.
    Status (*get_memory_map)(Uintn* map_size, void* map, Uintn* key, Uintn* descriptor_size,
                             uint32_t* descriptor_version);
    Status (*allocate_pool)(MemoryType, Uintn size, void** block);
    Status (*free_pool)(void* block);
    Status (*create_event)(uint32_t type, Uintn tpl, void* notify, void* context, Event* event);
    // One second is 10,000,000 of these units, whereas stall below counts microseconds.
    Status (*set_timer)(Event, TimerDelay, uint64_t hundreds_of_nanoseconds);
    Status (*wait_for_event)(Uintn count, const Event* events, Uintn* index);
    UnusedSlot signal_event;
    Status (*close_event)(Event);
    UnusedSlot check_event;
    UnusedSlot install_protocol, reinstall_protocol, uninstall_protocol;
    Status (*handle_protocol)(Handle, const Guid* protocol, void** interface);
    UnusedSlot reserved, register_protocol_notify;
    Status (*locate_handle)(SearchType, const Guid* protocol, void* key, Uintn* size, Handle*);
    // On success the path points at what is left of it behind the matched part.
    Status (*locate_device_path)(const Guid* protocol, const DevicePath** path, Handle* device);
    Status (*install_configuration_table)(const Guid*, void* table);
    UnusedSlot load_image, start_image, exit, unload_image;
    Status (*exit_boot_services)(Handle image, Uintn map_key);
    UnusedSlot get_next_monotonic_count;
    Status (*stall)(Uintn microseconds);
    UnusedSlot set_watchdog_timer, connect_controller;
    Status (*disconnect_controller)(Handle controller, Handle driver, Handle child);
    UnusedSlot open_protocol, close_protocol, open_protocol_information;
    UnusedSlot protocols_per_handle, locate_handle_buffer;
    Status (*locate_protocol)(const Guid* protocol, void* registration, void** interface);
};

constexpr Guid EFI_GLOBAL_VARIABLE = guid("8BE4DF61-93CA-11D2-AA0D-00E098032B8C");
constexpr uint32_t variable_non_volatile = 1 << 0;

struct RuntimeServices {
    TableHeader header;
    UnusedSlot get_time, set_time, get_wakeup_time, set_wakeup_time;
    Status (*set_virtual_address_map)(Uintn map_size, Uintn descriptor_size,
                                      uint32_t descriptor_version, void* map);
    UnusedSlot convert_pointer;
    Status (*get_variable)(const char16_t* name, const Guid* vendor, uint32_t* attributes,
                           Uintn* size, void* data);
};

struct ConfigurationTable {
    Guid vendor_guid;
    void* vendor_table;
};

// In memory the lowest byte comes first, so the bytes 49 42 49 20 53 59 53 54 spell the text.
constexpr uint64_t system_table_signature = 0x5453595320494249; // "IBI SYST"

struct SystemTable {
    TableHeader header;
    UnusedSlot firmware_vendor;
    uint32_t firmware_revision;
    Handle console_in_handle;
    SimpleTextInput* console_in;
    Handle console_out_handle;
    SimpleTextOutput* console_out;
    Handle standard_error_handle;
    SimpleTextOutput* standard_error;
    RuntimeServices* runtime_services;
    BootServices* boot_services;
    Uintn number_of_table_entries;
    ConfigurationTable* configuration_table;
};

constexpr Guid EFI_DTB_TABLE_GUID = guid("B1B621D5-F19C-41A5-830B-D9152C69AAE0");
constexpr Guid EFI_PROPERTIES_TABLE_GUID = guid("880AACA3-4ADC-4A04-9079-B747340825E5");
constexpr Guid EFI_RT_PROPERTIES_TABLE_GUID = guid("EB66918A-7EEF-402A-842E-931D21C38AE9");

struct PropertiesTable {
    uint32_t version;
    uint32_t length;
    uint32_t memory_protection_low;
    uint32_t memory_protection_high;
};

constexpr uint32_t runtime_data_not_executable = 1 << 0;

struct RuntimePropertiesTable {
    uint16_t version;
    uint16_t length;
    uint32_t runtime_services_supported;
};

constexpr uint32_t supports_set_virtual_address_map = 1 << 7;

} // namespace uefi
