// Holds our declarations against the standard's 32-bit layouts. It yields no code.

#include "stub/uefi/media.h"
#include "stub/uefi/pci.h"
#include "stub/uefi/security.h"
#include "stub/uefi/services.h"

#define CHECK_SIZE(type, size) static_assert(sizeof(uefi::type) == (size), "the firmware's differs")
#define CHECK_OFFSET(type, member, offset)                                                         \
    static_assert(offsetof(uefi::type, member) == (offset), "the firmware has it elsewhere")

CHECK_SIZE(Guid, 16);
CHECK_SIZE(Handle, 4);
CHECK_SIZE(Utf16Unit, 2);
CHECK_SIZE(VendorDevicePath, 20);
CHECK_SIZE(ConfigurationTable, 20);

CHECK_SIZE(MemoryDescriptor, 40);
CHECK_OFFSET(MemoryDescriptor, physical_start, 0x08);
CHECK_OFFSET(MemoryDescriptor, virtual_start, 0x10);
CHECK_OFFSET(MemoryDescriptor, number_of_pages, 0x18);
CHECK_OFFSET(MemoryDescriptor, attribute, 0x20);

CHECK_OFFSET(SystemTable, console_in, 0x24);
CHECK_OFFSET(SystemTable, console_out, 0x2C);
CHECK_OFFSET(SystemTable, runtime_services, 0x38);
CHECK_OFFSET(SystemTable, boot_services, 0x3C);
CHECK_OFFSET(SystemTable, number_of_table_entries, 0x40);
CHECK_OFFSET(SystemTable, configuration_table, 0x44);

CHECK_OFFSET(BootServices, allocate_pages, 0x20);
CHECK_OFFSET(BootServices, free_pages, 0x24);
CHECK_OFFSET(BootServices, get_memory_map, 0x28);
CHECK_OFFSET(BootServices, allocate_pool, 0x2C);
CHECK_OFFSET(BootServices, free_pool, 0x30);
CHECK_OFFSET(BootServices, create_event, 0x34);
CHECK_OFFSET(BootServices, set_timer, 0x38);
CHECK_OFFSET(BootServices, wait_for_event, 0x3C);
CHECK_OFFSET(BootServices, close_event, 0x44);
CHECK_OFFSET(BootServices, handle_protocol, 0x58);
CHECK_OFFSET(BootServices, locate_handle, 0x64);
CHECK_OFFSET(BootServices, locate_device_path, 0x68);
CHECK_OFFSET(BootServices, install_configuration_table, 0x6C);
CHECK_OFFSET(BootServices, exit_boot_services, 0x80);
CHECK_OFFSET(BootServices, stall, 0x88);
CHECK_OFFSET(BootServices, disconnect_controller, 0x94);
CHECK_OFFSET(BootServices, locate_protocol, 0xAC);

CHECK_OFFSET(RuntimeServices, set_virtual_address_map, 0x28);
CHECK_OFFSET(RuntimeServices, get_variable, 0x30);

CHECK_OFFSET(PropertiesTable, memory_protection_low, 0x08);
CHECK_OFFSET(RuntimePropertiesTable, runtime_services_supported, 0x04);

CHECK_SIZE(InputKey, 4);
CHECK_OFFSET(SimpleTextInput, read_key_stroke, 0x04);
CHECK_OFFSET(SimpleTextInput, wait_for_key, 0x08);
CHECK_OFFSET(SimpleTextOutput, output_string, 0x04);

CHECK_SIZE(GraphicsModeInfo, 36);
CHECK_OFFSET(GraphicsMode, info, 0x08);
CHECK_OFFSET(GraphicsMode, frame_buffer_base, 0x10);
CHECK_OFFSET(GraphicsOutput, mode, 0x0C);

CHECK_OFFSET(LoadedImage, device_handle, 0x0C);
CHECK_OFFSET(LoadedImage, load_options_size, 0x18);
CHECK_OFFSET(LoadedImage, load_options, 0x1C);

CHECK_SIZE(FileInfo, 0x50);
CHECK_OFFSET(FileInfo, file_size, 0x08);
CHECK_OFFSET(File, open, 0x08);
CHECK_OFFSET(File, close, 0x0C);
CHECK_OFFSET(File, read, 0x14);
CHECK_OFFSET(File, get_info, 0x24);
CHECK_OFFSET(SimpleFileSystem, open_volume, 0x08);

CHECK_OFFSET(Rng, get_rng, 0x04);
CHECK_OFFSET(Tcg2, get_event_log, 0x04);
CHECK_SIZE(PcrEvent, 0x20);
CHECK_SIZE(SpecIdEvent, 0x1C);
CHECK_SIZE(AlgorithmSize, 4);
CHECK_SIZE(PcrEvent2, 12);
CHECK_SIZE(FinalEventsTable, 16);

CHECK_OFFSET(PciIo, config_read, 0x18);
CHECK_OFFSET(PciIo, config_write, 0x1C);
CHECK_OFFSET(PciIo, get_location, 0x38);
