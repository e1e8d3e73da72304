// The loaded image, and the protocols that deliver files.
#pragma once

#include "stub/uefi/types.h"

namespace uefi {

constexpr Guid EFI_LOADED_IMAGE_PROTOCOL_GUID = guid("5B1B31A1-9562-11D2-8E3F-00A0C969723B");

struct LoadedImage {
    uint32_t revision;
    Handle parent_handle;
    UnusedSlot system_table;
    Handle device_handle;
    UnusedSlot file_path, reserved;
    uint32_t load_options_size; // in bytes
    const Utf16Unit* load_options;
};

constexpr Guid EFI_FILE_INFO_ID = guid("09576E92-6D3F-11D2-8E39-00A0C969723B");

// The file's name follows.
struct FileInfo {
    uint64_t size;
    uint64_t file_size;
    uint64_t physical_size;
    uint8_t create_time[16], last_access_time[16], modification_time[16];
    uint64_t attribute;
};

constexpr uint64_t file_mode_read = 1;

struct File {
    uint64_t revision;
    Status (*open)(File*, File** opened, const char16_t* name, uint64_t mode, uint64_t attributes);
    Status (*close)(File*);
    UnusedSlot remove;
    Status (*read)(File*, Uintn* size, void* buffer);
    UnusedSlot write, get_position, set_position;
    Status (*get_info)(File*, const Guid* kind, Uintn* size, void* buffer);
};

constexpr Guid EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID = guid("964E5B22-6459-11D2-8E39-00A0C969723B");

struct SimpleFileSystem {
    uint64_t revision;
    Status (*open_volume)(SimpleFileSystem*, File** root);
};

constexpr Guid EFI_LOAD_FILE2_PROTOCOL_GUID = guid("4006C0C1-FCB3-403E-996D-4A6C8724E06D");

struct LoadFile2 {
    Status (*load_file)(LoadFile2*, const DevicePath* path, bool boot_policy, Uintn* size,
                        void* buffer);
};

} // namespace uefi
