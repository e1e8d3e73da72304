#include "stub/initrd.h"

#include "stub/console.h"
#include "stub/memory.h"
#include "stub/uefi/media.h"

namespace {

constexpr struct {
    uefi::VendorDevicePath media;
    uefi::DevicePath end;
} InitrdMediaDevicePath = {
    {{uefi::media_device_path, uefi::media_vendor_sub_type, sizeof(uefi::VendorDevicePath)},
     KELPO_EFI_INITRD_MEDIA_GUID},
    {uefi::end_device_path, uefi::end_entire_sub_type, sizeof(uefi::DevicePath)},
};

static_assert(sizeof InitrdMediaDevicePath == 24, "the nodes of a device path have no gaps");

// Moves the path past the part that names the provider.
Status find_provider(const uefi::DevicePath*& path, uefi::LoadFile2*& provider)
{
    uefi::Handle handle = nullptr;
    const Status status =
        boot_services().locate_device_path(&uefi::EFI_LOAD_FILE2_PROTOCOL_GUID, &path, &handle);
    if (failed(status))
        return status;
    return handle_protocol(handle, uefi::EFI_LOAD_FILE2_PROTOCOL_GUID, provider);
}

} // namespace

Status load_initrd_via_load_file2(uint32_t* load_address, uint32_t* load_size, uint32_t hard_limit)
{
    if (load_address == nullptr || load_size == nullptr)
        return Status::InvalidParameter;

    const uefi::DevicePath* path = &InitrdMediaDevicePath.media.header;
    uefi::LoadFile2* provider = nullptr;
    const Status found = find_provider(path, provider);
    if (found == Status::NotFound) {
        *load_address = 0;
        *load_size = 0;
        return Status::Success;
    }
    if (failed(found))
        return found;

    uefi::Uintn size = 0;
    if (provider->load_file(provider, path, false, &size, nullptr) != Status::BufferTooSmall)
        return Status::LoadError;

    // Here EFI_NOT_FOUND means that there is a disk and no room for it, which the user must hear.
    Pages disk;
    if (const Status status = disk.allocate_below(size, hard_limit); failed(status))
        return status;
    if (failed(provider->load_file(provider, path, false, &size, at_address(disk.address))))
        return Status::LoadError;

    *load_address = disk.release();
    *load_size = size;
    stub_log(AT_INFO "Loaded initrd from KELPO_EFI_INITRD_MEDIA_GUID device path\n");
    return Status::Success;
}
