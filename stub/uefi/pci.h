// The PCI I/O protocol.
#pragma once

#include "stub/uefi/types.h"

namespace uefi {

constexpr Guid EFI_PCI_IO_PROTOCOL_GUID = guid("4CF5B200-68B8-4CA5-9EEC-B23E3F50029A");

enum class PciWidth : uint32_t {
    Uint16 = 1,
};

struct PciIo {
    UnusedSlot poll_memory, poll_io, memory_read, memory_write, io_read, io_write;
    Status (*config_read)(PciIo*, PciWidth, uint32_t offset, Uintn count, void* buffer);
    Status (*config_write)(PciIo*, PciWidth, uint32_t offset, Uintn count, void* buffer);
    UnusedSlot copy_memory, map, unmap, allocate_buffer, free_buffer, flush;
    Status (*get_location)(PciIo*, Uintn* segment, Uintn* bus, Uintn* device, Uintn* function);
};

} // namespace uefi
