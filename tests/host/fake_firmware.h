// A strict UEFI firmware and processor for the stub's own sources to run against on the host.
#pragma once

#include "stub/firmware.h"
#include "stub/uefi/media.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;
using Texts = std::vector<std::string>;

// The stub keeps addresses in 32 bits, so pages come from here. Only allocated ones are accessible.
constexpr uint32_t arena_start = 0x60000000;
constexpr uint32_t arena_size = 0x10000000;

// Called when the stub breaks a rule of UEFI. Each test program defines it.
void report_breach(const std::string& what);

inline void require(bool rule, const std::string& breach)
{
    if (!rule)
        report_breach(breach);
}

uefi::MemoryDescriptor region(uefi::MemoryType type, uint64_t start, uint64_t size);
uefi::MemoryDescriptor free_region(uint64_t start, uint64_t size);
uefi::MemoryDescriptor runtime_region(uint64_t start, uint64_t size);
std::vector<uefi::MemoryDescriptor> copy_descriptors(const void* map, size_t size, size_t step);
std::string hex(uint64_t value);

// UEFI's way with a caller's buffer: its size is replaced by the size that is needed.
inline bool too_small(uefi::Uintn* size, size_t needed)
{
    return std::exchange(*size, needed) < needed;
}

// One exists at a time, and the stub's settings start afresh with it. Whatever the stub still holds
// at its end is a breach, unless boot services are over or take_held() has answered for it.
class FakeFirmware {
public:
    static FakeFirmware& current();

    explicit FakeFirmware(std::u16string_view load_options = {});
    FakeFirmware(const FakeFirmware&) = delete;
    FakeFirmware& operator=(const FakeFirmware&) = delete;
    ~FakeFirmware();

    // The machine, for a test to change.

    struct Registers {
        uint32_t cpsr = 0x60000153;
        uint32_t sctlr = 0x00C5187D;
        uint32_t hsctlr = 0x30C5187C;
        uint32_t id_mmfr0 = 0x10201105;
    } registers;

    struct Variable {
        uefi::Guid vendor;
        Bytes data;
        uint32_t attributes = 6;
    };

    uefi::SystemTable system_table = {};
    uefi::LoadedImage image = {};
    std::vector<uefi::MemoryDescriptor> memory;
    uint32_t descriptor_size = 48;
    std::map<std::u16string, Variable> variables;
    bool key_pressed = false;

    // Copies the bytes to a block of just that size, at an odd address.
    void set_load_options(const void* bytes, uint32_t size);

    uefi::Handle new_handle();
    void add_protocol(uefi::Handle handle, const uefi::Guid& guid, void* interface);
    void set_table(const uefi::Guid& guid, void* table);
    void* new_pool_block(uint32_t size);

    // As an event handler that allocates would.
    void change_map_key() { map_key_++; }

    // Runs an action ahead of the nth call of a service. A failure that it returns is the call's.
    static constexpr int every_call = 0;
    void before(const std::string& service, int nth, std::function<Status()> action);
    void fail(const std::string& service, int nth = 1, Status status = Status::DeviceError);

    // What the stub does.

    struct Call {
        std::string service;
        std::string detail;
    };

    struct HandOver {
        uint32_t kernel_address;
        const void* tree;
        uint32_t tree_size;
    };

    // Runs the PE entry point. Success stands for the hand-over, which does not return.
    Status boot();

    std::vector<Call> calls;
    std::vector<std::u16string> console_writes;
    std::vector<Bytes> freed_blocks; // as they were when they were freed
    std::map<const void*, uint32_t> pool_sizes;
    std::optional<HandOver> hand_over;
    std::optional<std::vector<uefi::MemoryDescriptor>> virtual_map;
    bool exited = false;

    [[nodiscard]] Texts details_of(const std::string& service) const;
    [[nodiscard]] void* table(const uefi::Guid& guid) const;
    [[nodiscard]] Bytes table_bytes(const uefi::Guid& guid) const;

    // The console's lines, without their prefix and line ends. For ASCII only.
    [[nodiscard]] Texts messages() const;

    // Pages as "start+size", pool blocks that are no table, open files and events.
    Texts take_held();

    // For the devices.

    // Every service begins with this, and fails with its result.
    Status enter(const std::string& service, const std::string& detail = {});
    int open_objects = 0;

private:
    friend struct Services;

    struct Protocol {
        uefi::Handle handle;
        uefi::Guid guid;
        void* interface;
    };

    struct Rule {
        std::string service;
        int nth;
        std::function<Status()> action;
    };

    bool retype(uint64_t start, uint64_t pages, uefi::MemoryType from, uefi::MemoryType to);

    uefi::BootServices boot_services_ = {};
    uefi::RuntimeServices runtime_services_ = {};
    uefi::SimpleTextInput console_in_ = {};
    uefi::SimpleTextOutput console_out_ = {};
    std::vector<uefi::ConfigurationTable> tables_;
    std::vector<Protocol> protocols_;
    std::vector<Rule> rules_;
    Bytes load_options_;
    uintptr_t handle_count_ = 0;
    uefi::Handle image_handle_;
    uefi::Uintn map_key_ = 1000;
    bool answered_for_ = false;
};
