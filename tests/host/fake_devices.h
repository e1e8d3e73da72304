// Devices for the fake firmware. Each installs its protocol as it is made, and must outlive the
// stub's run.
#pragma once

#include "stub/uefi/pci.h"
#include "stub/uefi/security.h"
#include "tests/host/fake_firmware.h"

#include <list>

// The volume that the image came from.
struct FakeVolume : uefi::SimpleFileSystem {
    struct Entry {
        std::string bytes;
        std::optional<uint64_t> claimed_size = std::nullopt;
    };

    struct Opened : uefi::File {
        FakeVolume* volume;
        const Entry* entry; // null for the root
        size_t position;
        bool closed;
    };

    explicit FakeVolume(std::map<std::u16string, Entry> entries);

    std::map<std::u16string, Entry> files;
    uint32_t longest_read = UINT32_MAX;
    std::list<Opened> opened;
};

struct FakeInitrd : uefi::LoadFile2 {
    explicit FakeInitrd(std::string content);

    std::string bytes;
    uint32_t overestimate = 0; // what the size query asks for beyond them
};

// Every byte that it gives is 'r' from the raw algorithm, and 'd' from the default one.
struct FakeRng : uefi::Rng {
    FakeRng();
};

// Has a log in one format only. The log ends where accessible memory does.
struct FakeTpm : uefi::Tcg2 {
    FakeTpm(uefi::EventLogFormat log_format, const Bytes& log, std::optional<int64_t> last_offset);

    uefi::EventLogFormat format;
    uefi::PhysicalAddress start;
    uefi::PhysicalAddress last_entry;
};

struct FakeDisplay : uefi::GraphicsOutput {
    FakeDisplay(std::vector<uefi::GraphicsModeInfo> all_modes, uint32_t current, uint64_t base,
                bool shows_console = false);

    std::vector<uefi::GraphicsModeInfo> modes;
    uefi::GraphicsMode state;
};

struct FakePciDevice : uefi::PciIo {
    FakePciDevice(uint32_t bus_number, uint16_t class_code, uint16_t command_register);

    std::string name; // as the details of calls give it
    uint32_t bus;
    uint16_t device_class;
    uint16_t command;
};
