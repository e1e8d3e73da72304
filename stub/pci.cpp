#include "stub/pci.h"

#include "stub/console.h"
#include "stub/firmware.h"
#include "stub/uefi/pci.h"

namespace {

using uefi::EFI_PCI_IO_PROTOCOL_GUID;

constexpr uint32_t command_register = 0x04;
constexpr uint16_t command_bus_master = 1 << 2;

constexpr uint32_t class_register = 0x0A;
constexpr uint16_t class_vga_display = 0x0300;
constexpr uint16_t class_pci_bridge = 0x0604;

uefi::PciIo* pci_device(uefi::Handle handle)
{
    uefi::PciIo* device = nullptr;
    return failed(handle_protocol(handle, EFI_PCI_IO_PROTOCOL_GUID, device)) ? nullptr : device;
}

bool read_register(uefi::PciIo* device, uint32_t offset, uint16_t& value)
{
    return !failed(device->config_read(device, uefi::PciWidth::Uint16, offset, 1, &value));
}

bool is_behind_bridge(uefi::PciIo* device)
{
    uefi::Uintn segment = 0;
    uefi::Uintn bus = 0;
    uefi::Uintn slot = 0;
    uefi::Uintn function = 0;
    return !failed(device->get_location(device, &segment, &bus, &slot, &function)) && bus != 0;
}

// A driver would be cut off from its device by the bridge above it, so it is stopped first. A
// VGA display stays connected because the kernel inherits its frame buffer.
void disconnect_drivers(uefi::Handle handle)
{
    uefi::PciIo* device = pci_device(handle);
    uint16_t device_class = 0;
    if (device != nullptr && is_behind_bridge(device) &&
        read_register(device, class_register, device_class) && device_class != class_vga_display)
        ignore(boot_services().disconnect_controller(handle, nullptr, nullptr));
}

void stop_bridge(uefi::Handle handle)
{
    uefi::PciIo* device = pci_device(handle);
    uint16_t device_class = 0;
    if (device == nullptr || !read_register(device, class_register, device_class) ||
        device_class != class_pci_bridge)
        return;

    uint16_t command = 0;
    if (!read_register(device, command_register, command) || (command & command_bus_master) == 0)
        return;

    command &= ~command_bus_master;
    if (failed(device->config_write(device, uefi::PciWidth::Uint16, command_register, 1, &command)))
        stub_log(AT_ERROR "ERROR: Failed to disable PCI busmastering\n");
}

} // namespace

void stop_pci_bridge_dma()
{
    uefi::Uintn size = 0;
    Status status = locate_handles(EFI_PCI_IO_PROTOCOL_GUID, size, nullptr);
    if (status == Status::Success || status == Status::NotFound)
        return;

    Pool<uefi::Handle> handles;
    if (status == Status::BufferTooSmall) {
        if (failed(handles.allocate(size))) {
            stub_log(AT_ERROR "ERROR: Failed to allocate memory for 'pci_handle'\n");
            return;
        }
        status = locate_handles(EFI_PCI_IO_PROTOCOL_GUID, size, handles.get());
    }
    if (failed(status)) {
        stub_log(AT_ERROR "ERROR: Failed to locate PCI I/O handles'\n");
        return;
    }

    for (uefi::Handle handle : handles.elements(size))
        disconnect_drivers(handle);
    for (uefi::Handle handle : handles.elements(size))
        stop_bridge(handle);
}
