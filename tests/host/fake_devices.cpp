/*
 * Implements the protocols of a volume, an initrd, a random number source, a TPM, a display and
 * PCI devices for tests of the stub. A constructor fills in its protocol's function pointers and
 * registers the object with the current FakeFirmware, which must therefore exist first. The
 * functions capture nothing, so a call finds its device by casting the protocol pointer to the
 * derived type. Calls pass through the firmware's enter(), which logs them and lets a test's rule
 * make them fail. Opened files are counted in open_objects for the leak check.
 */
#include "tests/host/fake_devices.h"

#include <algorithm>
#include <cstring>
#include <sys/mman.h>

using namespace uefi;

namespace {

FakeFirmware& firmware()
{
    return FakeFirmware::current();
}

Handle plug_in(const Guid& protocol, void* interface)
{
    Handle handle = firmware().new_handle();
    firmware().add_protocol(handle, protocol, interface);
    return handle;
}

FakeVolume::Opened& opened_file(File* file)
{
    // The record stays in the volume's list after closing, so a late use meets the flag and not
    // freed memory.
    auto& opened = *static_cast<FakeVolume::Opened*>(file);
    require(!opened.closed, "a closed file is used");
    return opened;
}

File* open_entry(FakeVolume* volume, const FakeVolume::Entry* entry);

Status open_file(File* directory, File** file, const char16_t* name, uint64_t mode, uint64_t)
{
    if (const Status status = firmware().enter("Open"); failed(status))
        return status;

    FakeVolume* volume = opened_file(directory).volume;
    // The whole path is one key, such as d\p. The directory only leads to the volume, and its own
    // path is not put in front.
    const auto found = volume->files.find(name);
    if (found == volume->files.end() || mode != 1)
        return Status::NotFound;
    *file = open_entry(volume, &found->second);
    return Status::Success;
}

Status close_file(File* file)
{
    opened_file(file).closed = true;
    firmware().open_objects--;
    return firmware().enter("Close");
}

Status read_file(File* file, Uintn* size, void* buffer)
{
    if (const Status status = firmware().enter("Read"); failed(status))
        return status;

    // A read gives at most longest_read bytes and moves the position by what it gave. With a limit
    // of 1024, a file of 3000 bytes comes as 1024, 1024, 952 and then 0, which marks the end.
    FakeVolume::Opened& opened = opened_file(file);
    *size = opened.entry->bytes.copy(static_cast<char*>(buffer),
                                     std::min(*size, opened.volume->longest_read), opened.position);
    opened.position += *size;
    return Status::Success;
}

Status get_file_info(File* file, const Guid*, Uintn* size, void* buffer)
{
    const FakeVolume::Entry& entry = *opened_file(file).entry;
    memset(buffer, 0xFF, *size);
    static_cast<FileInfo*>(buffer)->file_size = entry.claimed_size.value_or(entry.bytes.size());
    return firmware().enter("GetInfo");
}

File* open_entry(FakeVolume* volume, const FakeVolume::Entry* entry)
{
    // A list keeps its elements in place, so the pointer handed out stays valid while more files
    // are opened.
    FakeVolume::Opened& file = volume->opened.emplace_back();
    file.open = open_file;
    file.close = close_file;
    file.read = read_file;
    file.get_info = get_file_info;
    file.volume = volume;
    file.entry = entry;
    firmware().open_objects++;
    return &file;
}

} // namespace

FakeVolume::FakeVolume(std::map<std::u16string, Entry> entries)
    : SimpleFileSystem(), files(std::move(entries))
{
    open_volume = [](SimpleFileSystem* self, File** root) {
        const Status status = firmware().enter("OpenVolume");
        if (!failed(status))
            *root = open_entry(static_cast<FakeVolume*>(self), nullptr);
        return status;
    };
    // The protocol goes on the image's own device, so the stub can reach the volume from its
    // loaded image.
    firmware().add_protocol(firmware().image.device_handle, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID,
                            this);
}

FakeInitrd::FakeInitrd(std::string content) : LoadFile2(), bytes(std::move(content))
{
    load_file = [](LoadFile2* self, const DevicePath* path, bool policy, Uintn* size,
                   void* buffer) {
        if (const Status status = firmware().enter("LoadFile"); failed(status))
            return status;
        // The path must be at its end node, which is where locate_device_path leaves a path of one
        // vendor node and an end node.
        if (policy || path->type != 0x7F)
            return Status::Unsupported;

        const auto& disk = *static_cast<FakeInitrd*>(self);
        // With an overestimate the query asks for more room than needed, and the load then returns
        // the true, smaller size.
        if (too_small(size, disk.bytes.size() + disk.overestimate))
            return Status::BufferTooSmall;
        *size = disk.bytes.copy(static_cast<char*>(buffer), *size);
        return Status::Success;
    };
    plug_in(EFI_LOAD_FILE2_PROTOCOL_GUID, this);
}

FakeRng::FakeRng() : Rng()
{
    // It writes before it fails, so that there is something to wipe.
    get_rng = [](Rng*, const Guid* algorithm, Uintn size, uint8_t* bytes) {
        memset(bytes, algorithm != nullptr ? 'r' : 'd', size);
        return firmware().enter("GetRNG");
    };
    plug_in(EFI_RNG_PROTOCOL_GUID, this);
}

FakeTpm::FakeTpm(EventLogFormat log_format, const Bytes& log, std::optional<int64_t> last_offset)
    : Tcg2(), format(log_format)
{
    // The firmware keeps two pages in the middle of the arena: one for the log, one out of bounds.
    constexpr uint32_t page = arena_start + arena_size / 2;
    // Both pages leave the free memory, but only the first is made accessible below, so a read
    // past the log faults.
    constexpr uint32_t behind = page + 2 * page_size;
    auto& memory = firmware().memory;
    // This takes the first region to be the whole free arena, so the TPM has to be made before any
    // pages are allocated.
    memory.front() = free_region(behind, arena_start + arena_size - behind);
    memory.insert(memory.begin(), {free_region(arena_start, page - arena_start),
                                   region(MemoryType::AcpiReclaim, page, behind - page)});
    mprotect(at_address(page), page_size, PROT_READ | PROT_WRITE);

    // The log's last byte is the page's last: a log of 100 bytes starts at offset 3996. It must
    // fit in the one page.
    start = page + page_size - log.size();
    // The offset counts from the log's start and is not checked, so a test can name a last entry
    // outside the log. Without an offset the address is 0.
    last_entry = last_offset ? start + *last_offset : 0;
    std::ranges::copy(log, at_address(start));

    get_event_log = [](Tcg2* self, EventLogFormat wanted, PhysicalAddress* location,
                       PhysicalAddress* last, uint8_t* truncated) {
        const auto& tpm = *static_cast<FakeTpm*>(self);
        if (const Status status = firmware().enter("GetEventLog"); failed(status))
            return status;
        if (wanted != tpm.format)
            return Status::InvalidParameter;
        *location = tpm.start;
        *last = tpm.last_entry;
        *truncated = 0;
        return Status::Success;
    };
    plug_in(EFI_TCG2_PROTOCOL_GUID, this);
}

FakeDisplay::FakeDisplay(std::vector<GraphicsModeInfo> all_modes, uint32_t current, uint64_t base,
                         bool shows_console)
    : GraphicsOutput(),
      modes(std::move(all_modes)), state{static_cast<uint32_t>(modes.size()), current,
                                         &modes.at(current), sizeof modes[0], base}
{
    // The description is a pool block that the caller has to free, or it is reported as a leak.
    query_mode = [](GraphicsOutput* self, uint32_t number, Uintn* size, GraphicsModeInfo** info) {
        const Status status = firmware().enter("QueryMode");
        if (!failed(status)) {
            *size = sizeof **info;
            *info = new (firmware().new_pool_block(*size))
                GraphicsModeInfo(static_cast<FakeDisplay*>(self)->modes.at(number));
        }
        return status;
    };
    set_mode = [](GraphicsOutput* self, uint32_t number) {
        const Status status = firmware().enter("SetMode", std::to_string(number));
        if (!failed(status)) {
            self->mode->mode = number;
            self->mode->info = &static_cast<FakeDisplay*>(self)->modes.at(number);
        }
        return status;
    };
    mode = &state;

    Handle handle = plug_in(EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, this);
    if (shows_console)
        firmware().add_protocol(handle, EFI_CONSOLE_OUT_DEVICE_GUID, nullptr);
}

// The device is plugged in while its name is made, because the name is its handle in hexadecimal,
// the same text that DisconnectController logs. Calls in the log can thus be matched to devices.
FakePciDevice::FakePciDevice(uint32_t bus_number, uint16_t class_code, uint16_t command_register)
    : PciIo(), name(hex(reinterpret_cast<uintptr_t>(plug_in(EFI_PCI_IO_PROTOCOL_GUID, this)))),
      bus(bus_number), device_class(class_code), command(command_register)
{
    config_read = [](PciIo* self, PciWidth, uint32_t offset, Uintn, void* buffer) {
        const auto& device = *static_cast<FakePciDevice*>(self);
        // Only these two 16-bit registers exist, and at() throws for any other offset.
        const std::map<uint32_t, uint16_t> space = {{4, device.command}, {10, device.device_class}};
        *static_cast<uint16_t*>(buffer) = space.at(offset);
        return firmware().enter("Pci.Read");
    };
    config_write = [](PciIo* self, PciWidth, uint32_t offset, Uintn, void* buffer) {
        auto& device = *static_cast<FakePciDevice*>(self);
        const Status status = firmware().enter("Pci.Write", device.name);
        if (!failed(status) && offset == 4)
            device.command = *static_cast<uint16_t*>(buffer);
        return status;
    };
    get_location = [](PciIo* self, Uintn* segment, Uintn* bus_out, Uintn* slot, Uintn* function) {
        *segment = *slot = *function = 7;
        *bus_out = static_cast<FakePciDevice*>(self)->bus;
        return firmware().enter("GetLocation");
    };
}
