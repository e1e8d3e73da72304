/*
 * Acts as the UEFI firmware that the stub runs against in a test. The constructor sets up the
 * system table, the services and a memory map over an arena at a fixed address. The functions of
 * Services find the object through current(), so only one can be in use at a time. They call
 * enter(), which logs the call and applies the test's rules, and they update the pages, pool
 * blocks and tables that the object tracks. boot() runs the stub until it returns a failure or
 * firmware_stub_handover jumps back. The destructor reports what was leaked.
 */
#include "tests/host/fake_firmware.h"

#include "head/hand_over.h"
#include "stub/entry.h"
#include "stub/registers.h"

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <sstream>
#include <sys/mman.h>
#include <tuple>

using namespace uefi;

namespace {

constexpr uint8_t garbage = 0xA5;
constexpr Status not_ready{0x80000006};

FakeFirmware* the_firmware;
// boot saves its place here, and firmware_stub_handover jumps back to it.
std::jmp_buf handed_over;

bool same(const Guid& a, const Guid& b)
{
    return std::ranges::equal(a.bytes, b.bytes);
}

uint64_t end_of(const MemoryDescriptor& part)
{
    return part.physical_start + part.number_of_pages * page_size;
}

// Nothing in the arena is accessible until its pages are handed out, so a stray access faults. The
// first mapping must not replace anything that already lies there. Later ones do replace the arena
// of the firmware before, and with it the contents and access rights.
void map_arena()
{
    static int placement = MAP_FIXED_NOREPLACE;
    void* const start = at_address(arena_start);
    if (mmap(start, arena_size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | placement, -1, 0) != start)
        report_breach("the arena's place is taken");
    placement = MAP_FIXED;
}

// Puts the stub's global settings back for each new firmware. The first call copies the values
// before a boot can have changed them, and every call assigns that copy through the tuple of
// references. Another global that the stub sets has to join the tuple, or one run's options reach
// the next.
void reset_settings()
{
    auto settings =
        std::tie(runtime_va_base, flat_runtime_mapping, framebuffer_request, processor_mode_record,
                 stub_log_level, opt_nokaslr, opt_noinitrd, opt_novamap, opt_disable_early_pci_dma);
    static const auto initial =
        std::apply([](auto... all) { return std::tuple(all...); }, settings);
    settings = initial;
}

} // namespace

// A service that releases something does so even when it is made to report a failure.
struct Services {
    static FakeFirmware& self() { return FakeFirmware::current(); }

    // Given a limit, this takes the highest place that fits, so of 16 free pages a request for 2
    // gets the last two. An exact request goes straight to retype, which refuses it unless the
    // whole range is free in one region.
    static Status allocate_pages(AllocateType how, MemoryType type, Uintn pages,
                                 PhysicalAddress* address)
    {
        const bool exact = how == AllocateType::Address;
        const Status status =
            self().enter("AllocatePages", (exact ? "at " : "to ") + hex(*address));
        if (failed(status))
            return status;
        // take_held looks for pages of this type only, so pages of another would escape the leak
        // check.
        require(type == MemoryType::LoaderData && pages != 0, "an odd request for pages");

        const uint64_t size = uint64_t{pages} * page_size;
        // The caller's limit is the last usable address, so adding 1 makes it an exclusive end
        // like that of a region.
        const uint64_t ceiling = std::min<uint64_t>(*address + 1, arena_start + arena_size);
        uint64_t start = exact ? *address : 0;
        for (const MemoryDescriptor& part : self().memory) {
            const uint64_t end = std::min(end_of(part), ceiling);
            if (!exact && part.type == MemoryType::Conventional &&
                part.physical_start + size <= end)
                start = std::max(start, end - size);
        }
        // If nothing fitted, start is still 0, where the default map has no free region. retype
        // then refuses and leaves the map as it was.
        if (!self().retype(start, pages, MemoryType::Conventional, type))
            return exact ? Status::NotFound : Status::OutOfResources;
        *address = start;
        return Status::Success;
    }

    static Status free_pages(PhysicalAddress address, Uintn pages)
    {
        // The status is held back until the pages are released, so an injected failure does not
        // show up as a leak too.
        const Status status = self().enter("FreePages", hex(uint64_t{pages} * page_size));
        require(self().retype(address, pages, MemoryType::LoaderData, MemoryType::Conventional),
                "FreePages of pages that are not held: " + hex(address));
        return status;
    }

    static Status get_memory_map(Uintn* size, void* map, Uintn* key, Uintn* step, uint32_t* version)
    {
        if (const Status status = self().enter("GetMemoryMap"); failed(status))
            return status;

        *step = self().descriptor_size;
        // Saved because too_small gets the size by pointer and may change it, while the filler has
        // to cover all the room that the caller stated.
        const Uintn room = *size;
        if (too_small(size, self().memory.size() * *step))
            return Status::BufferTooSmall;

        // With a descriptor_size of 48, 8 bytes of filler follow each 40-byte descriptor, so a
        // reader that steps by its own sizeof runs into garbage.
        auto* next = static_cast<uint8_t*>(memset(map, garbage, room));
        for (const MemoryDescriptor& part : self().memory) {
            memcpy(next, &part, sizeof part);
            next += *step;
        }
        *key = self().map_key_;
        *version = 1;
        return Status::Success;
    }

    static Status allocate_pool(MemoryType, Uintn size, void** block)
    {
        const Status status = self().enter("AllocatePool", std::to_string(size));
        if (failed(status))
            return status;
        if (size > arena_size)
            return Status::OutOfResources;
        *block = self().new_pool_block(size);
        return Status::Success;
    }

    static Status free_pool(void* block)
    {
        // Taking the entry out makes a second FreePool of the same block find nothing, just like
        // one of an unknown pointer.
        const auto entry = self().pool_sizes.extract(block);
        if (entry.empty()) {
            report_breach("FreePool of a block that is not held");
            return Status::InvalidParameter;
        }
        require(!std::ranges::count(self().tables_, block, &ConfigurationTable::vendor_table),
                "FreePool of an installed table");

        auto* bytes = static_cast<uint8_t*>(block);
        // The bytes are kept as they were at the moment of release, so a test can check what a
        // block still held.
        self().freed_blocks.emplace_back(bytes, bytes + entry.mapped());
        delete[] bytes;
        self().change_map_key();
        return self().enter("FreePool", std::to_string(entry.mapped()));
    }

    static Status create_event(uint32_t type, Uintn, void* notify, void*, Event* event)
    {
        const Status status = self().enter("CreateEvent");
        require(type == 0x80000000 && notify == nullptr, "an event that is no plain timer");
        if (!failed(status)) {
            *event = &self().open_objects;
            self().open_objects++;
        }
        return status;
    }

    static Status set_timer(Event, TimerDelay, uint64_t ticks)
    {
        return self().enter("SetTimer", std::to_string(ticks));
    }

    static Status wait_for_event(Uintn count, const Event* events, Uintn* index)
    {
        // Nothing really waits: a pressed key counts as signalled, and otherwise the timer does.
        // With the events {key, timer} and no key pressed, the index is 1. If the signalled event
        // is not in the list, the wait would last forever.
        const Event signalled = self().key_pressed ? self().console_in_.wait_for_key
                                                   : static_cast<Event>(&self().open_objects);
        *index = std::find(events, events + count, signalled) - events;
        require(*index < count, "a wait that never ends");
        return self().enter("WaitForEvent");
    }

    static Status close_event(Event)
    {
        self().open_objects--;
        return self().enter("CloseEvent");
    }

    // A null handle stands for any.
    static Status find_protocol(Handle handle, const Guid* guid, void** interface, Status if_none)
    {
        for (const auto& protocol : self().protocols_) {
            if ((handle == nullptr || handle == protocol.handle) && same(protocol.guid, *guid)) {
                *interface = protocol.interface;
                return Status::Success;
            }
        }
        return if_none;
    }

    static Status handle_protocol(Handle handle, const Guid* guid, void** interface)
    {
        require(handle != nullptr, "HandleProtocol without a handle");
        const Status status = self().enter("HandleProtocol");
        return failed(status) ? status
                              : find_protocol(handle, guid, interface, Status::Unsupported);
    }

    static Status locate_protocol(const Guid* guid, void*, void** interface)
    {
        const Status status = self().enter("LocateProtocol");
        return failed(status) ? status : find_protocol(nullptr, guid, interface, Status::NotFound);
    }

    static std::vector<Handle> handles_with(const Guid* guid)
    {
        std::vector<Handle> handles;
        for (const auto& protocol : self().protocols_) {
            if (same(protocol.guid, *guid))
                handles.push_back(protocol.handle);
        }
        return handles;
    }

    static Status locate_handle(SearchType, const Guid* guid, void*, Uintn* size, Handle* buffer)
    {
        if (const Status status = self().enter("LocateHandle"); failed(status))
            return status;

        const std::vector<Handle> handles = handles_with(guid);
        if (handles.empty())
            return Status::NotFound;
        if (too_small(size, handles.size() * sizeof(Handle)))
            return Status::BufferTooSmall;
        std::ranges::copy(handles, buffer);
        return Status::Success;
    }

    // The first node of any path matches.
    static Status locate_device_path(const Guid* guid, const DevicePath** path, Handle* device)
    {
        if (const Status status = self().enter("LocateDevicePath"); failed(status))
            return status;

        // The first handle with the protocol answers. The path then moves on by its node's length
        // in DevicePath units of 4 bytes, so a vendor node of 20 bytes is 5 of them.
        const std::vector<Handle> handles = handles_with(guid);
        if (handles.empty())
            return Status::NotFound;
        *device = handles.front();
        *path += (*path)->length / sizeof **path;
        return Status::Success;
    }

    static Status install_configuration_table(const Guid* guid, void* table)
    {
        // A null table removes the entry. Removal has a name of its own in the log, so a rule can
        // aim at either.
        const Status status = self().enter(table != nullptr ? "InstallTable" : "RemoveTable");
        if (!failed(status))
            self().set_table(*guid, table);
        return status;
    }

    static Status exit_boot_services(Handle image, Uintn key)
    {
        require(image == self().image_handle_, "an exit by another image");
        // Checked before enter logs this call, while the last entry is still the one before the
        // exit. A service called in between could have changed the map.
        require(self().calls.back().service == "GetMemoryMap",
                self().calls.back().service + " between the final map and the exit");

        if (const Status status = self().enter("ExitBootServices"); failed(status))
            return status;
        // Pool and page changes renew the key, so only a map fetched after the last of them
        // passes. After a refusal the boot services stay usable, and the caller can fetch the map
        // again.
        if (key != self().map_key_)
            return Status::InvalidParameter;
        // From here on enter accepts only SetVirtualAddressMap, and the destructor no longer looks
        // for leaks.
        self().exited = true;
        return Status::Success;
    }

    static Status stall(Uintn microseconds)
    {
        return self().enter("Stall", std::to_string(microseconds));
    }

    static Status disconnect_controller(Handle controller, Handle driver, Handle child)
    {
        require(driver == nullptr && child == nullptr, "only some drivers are disconnected");
        return self().enter("DisconnectController", hex(reinterpret_cast<uintptr_t>(controller)));
    }

    static Status set_virtual_address_map(Uintn size, Uintn step, uint32_t version, void* map)
    {
        require(self().exited && step == self().descriptor_size && version == 1 && size % step == 0,
                "a wrong call of SetVirtualAddressMap");

        self().virtual_map = copy_descriptors(map, size, step);
        return self().enter("SetVirtualAddressMap");
    }

    static Status get_variable(const char16_t* name, const Guid* vendor, uint32_t* attributes,
                               Uintn* size, void* data)
    {
        if (const Status status = self().enter("GetVariable"); failed(status))
            return status;

        const auto found = self().variables.find(name);
        if (found == self().variables.end() || !same(found->second.vendor, *vendor))
            return Status::NotFound;
        if (too_small(size, found->second.data.size()))
            return Status::BufferTooSmall;
        if (attributes != nullptr)
            *attributes = found->second.attributes;
        memcpy(data, found->second.data.data(), *size);
        return Status::Success;
    }

    static Status read_key_stroke(SimpleTextInput*, InputKey* key)
    {
        *key = {0, u'k'};
        const Status status = self().enter("ReadKeyStroke");
        // Without a key the answer is not_ready, even if a rule asked for another failure. The key
        // is filled in either way, so the status alone tells whether it counts.
        return self().key_pressed ? status : not_ready;
    }

    static Status output_string(SimpleTextOutput*, const char16_t* text)
    {
        self().console_writes.emplace_back(text);
        return self().enter("OutputString");
    }

    // A service that the stub newly calls needs a line here besides its slot in BootServices.
    static void fill(BootServices& table)
    {
        table.allocate_pages = allocate_pages;
        table.free_pages = free_pages;
        table.get_memory_map = get_memory_map;
        table.allocate_pool = allocate_pool;
        table.free_pool = free_pool;
        table.create_event = create_event;
        table.set_timer = set_timer;
        table.wait_for_event = wait_for_event;
        table.close_event = close_event;
        table.handle_protocol = handle_protocol;
        table.locate_handle = locate_handle;
        table.locate_device_path = locate_device_path;
        table.install_configuration_table = install_configuration_table;
        table.exit_boot_services = exit_boot_services;
        table.stall = stall;
        table.disconnect_controller = disconnect_controller;
        table.locate_protocol = locate_protocol;
    }
};

// The size is in bytes and only its whole pages count, so 0x3000 gives 3. A size of 0 gives an
// empty region, which retype drops.
MemoryDescriptor region(MemoryType type, uint64_t start, uint64_t size)
{
    return {type, 0, start, 0, size / page_size, 0x8};
}

MemoryDescriptor free_region(uint64_t start, uint64_t size)
{
    return region(MemoryType::Conventional, start, size);
}

MemoryDescriptor runtime_region(uint64_t start, uint64_t size)
{
    MemoryDescriptor part = region(MemoryType::RuntimeServicesData, start, size);
    part.attribute |= 0x8000000000000000;
    return part;
}

std::vector<MemoryDescriptor> copy_descriptors(const void* map, size_t size, size_t step)
{
    std::vector<MemoryDescriptor> parts(size / step);
    for (size_t i = 0; i < parts.size(); i++)
        memcpy(&parts[i], static_cast<const uint8_t*>(map) + i * step, sizeof parts[i]);
    return parts;
}

std::string hex(uint64_t value)
{
    std::ostringstream text;
    text << std::hex << value;
    return text.str();
}

FakeFirmware& FakeFirmware::current()
{
    return *the_firmware;
}

FakeFirmware::FakeFirmware(std::u16string_view load_options) : image_handle_(new_handle())
{
    the_firmware = this;
    map_arena();
    reset_settings();
    // With this set, a test can call parts of the stub directly. boot clears it again, so a full
    // run cannot lean on it.
    firmware_system_table = &system_table;

    Services::fill(boot_services_);
    runtime_services_.set_virtual_address_map = Services::set_virtual_address_map;
    runtime_services_.get_variable = Services::get_variable;
    console_in_ = {nullptr, Services::read_key_stroke, &key_pressed};
    console_out_ = {nullptr, Services::output_string};

    memcpy(&system_table.header.signature, "IBI SYST", 8);
    system_table.boot_services = &boot_services_;
    system_table.runtime_services = &runtime_services_;
    system_table.console_in = &console_in_;
    system_table.console_out = &console_out_;

    // The free arena has to come first, since FakeTpm replaces the front region.
    memory = {free_region(arena_start, arena_size), runtime_region(0x7FE12000, 0x3000)};
    image.device_handle = new_handle();
    add_protocol(image_handle_, EFI_LOADED_IMAGE_PROTOCOL_GUID, &image);
    if (!load_options.empty())
        set_load_options(load_options.data(), 2 * load_options.size());
}

FakeFirmware::~FakeFirmware()
{
    // After the exit the memory is the kernel's, and after take_held the test has seen the list
    // itself, so neither case is reported as a leak.
    if (!exited && !answered_for_) {
        for (const std::string& thing : take_held())
            report_breach("leaked: " + thing);
    }
    for (const auto& [block, size] : pool_sizes)
        delete[] static_cast<const uint8_t*>(block);
    the_firmware = nullptr;
}

void FakeFirmware::set_load_options(const void* bytes, uint32_t size)
{
    // The text starts one byte into the buffer, so it is misaligned as real load options may be,
    // and it ends where the buffer does.
    load_options_ = Bytes(1 + size);
    std::copy_n(static_cast<const uint8_t*>(bytes), size, load_options_.begin() + 1);
    image.load_options = reinterpret_cast<const Utf16Unit*>(load_options_.data() + 1);
    image.load_options_size = size;
}

Handle FakeFirmware::new_handle()
{
    // A handle is a running number and no address, so nothing may dereference it.
    return reinterpret_cast<Handle>(++handle_count_);
}

void FakeFirmware::add_protocol(Handle handle, const Guid& guid, void* interface)
{
    protocols_.push_back({handle, guid, interface});
}

// The list moves with every change, as a real one may.
void FakeFirmware::set_table(const Guid& guid, void* table)
{
    // The new list is built while the old one still exists, so it lies elsewhere and a pointer
    // kept from before goes stale. An entry with the same GUID is dropped first, so installing a
    // table again replaces it.
    std::vector<ConfigurationTable> list = tables_;
    std::erase_if(list, [&](const auto& entry) { return same(entry.vendor_guid, guid); });
    if (table != nullptr)
        list.push_back({guid, table});

    tables_ = std::move(list);
    system_table.configuration_table = tables_.data();
    system_table.number_of_table_entries = tables_.size();
}

void* FakeFirmware::new_pool_block(uint32_t size)
{
    void* block = memset(new uint8_t[size], garbage, size);
    // The size serves free_pool, table_bytes and the leak check. The key changes because an
    // allocation may alter the map, so a map fetched earlier no longer allows the exit.
    pool_sizes[block] = size;
    change_map_key();
    return block;
}

// The action runs inside enter, at the nth call counted from 1 or at every one. It may change the
// firmware's state and return Success to let the service carry on, or return a failure for the
// service to report.
void FakeFirmware::before(const std::string& service, int nth, std::function<Status()> action)
{
    rules_.push_back({service, nth, std::move(action)});
}

void FakeFirmware::fail(const std::string& service, int nth, Status status)
{
    before(service, nth, [status] { return status; });
}

Status FakeFirmware::boot()
{
    firmware_system_table = nullptr;
    // setjmp gives 0 at first. The longjmp in firmware_stub_handover brings control back here with
    // 1, which means that the stub got as far as the kernel.
    if (setjmp(handed_over) != 0)
        return Status::Success;

    const Status status = uefi_image_entry(image_handle_, &system_table);
    // The stub may return only to report a failure, and only while boot services still run.
    require(failed(status) && !exited, "a return that the firmware cannot make sense of");
    return status;
}

Texts FakeFirmware::details_of(const std::string& service) const
{
    Texts details;
    for (const Call& call : calls) {
        if (call.service == service)
            details.push_back(call.detail);
    }
    return details;
}

void* FakeFirmware::table(const Guid& guid) const
{
    const auto found = std::ranges::find_if(
        tables_, [&](const ConfigurationTable& entry) { return same(entry.vendor_guid, guid); });
    return found != tables_.end() ? found->vendor_table : nullptr;
}

Bytes FakeFirmware::table_bytes(const Guid& guid) const
{
    const auto* bytes = static_cast<const uint8_t*>(table(guid));
    // This works for tables in pool blocks, as at() throws for a table whose size was not
    // recorded.
    return bytes != nullptr ? Bytes(bytes, bytes + pool_sizes.at(bytes)) : Bytes();
}

Texts FakeFirmware::messages() const
{
    // The writes are joined before they are split, as a line may come in pieces: "EFI stub: ", "No
    // " and "tree\r\n" give the one line "No tree".
    std::stringstream text;
    for (const std::u16string& write : console_writes) {
        if (write != u"EFI stub: ")
            std::ranges::remove_copy(write, std::ostreambuf_iterator(text), '\r');
    }

    Texts lines;
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    return lines;
}

Texts FakeFirmware::take_held()
{
    Texts held;
    for (const MemoryDescriptor& part : memory) {
        if (part.type == MemoryType::LoaderData)
            held.push_back(hex(part.physical_start) + "+" + hex(part.number_of_pages * page_size));
    }
    for (const auto& [block, size] : pool_sizes) {
        if (!std::ranges::count(tables_, block, &ConfigurationTable::vendor_table))
            held.push_back("pool " + std::to_string(size));
    }
    if (open_objects != 0)
        held.push_back(std::to_string(open_objects) + " open");

    answered_for_ = true;
    return held;
}

Status FakeFirmware::enter(const std::string& service, const std::string& detail)
{
    require(!exited || service == "SetVirtualAddressMap", service + " after the exit");
    calls.push_back({service, detail});

    // The call has just been logged, so the first one counts as 1. Matching rules then run in turn
    // until one fails.
    const int count = std::ranges::count(calls, service, &Call::service);
    for (const Rule& rule : rules_) {
        if (rule.service != service || (rule.nth != count && rule.nth != every_call))
            continue;
        if (const Status status = rule.action(); failed(status))
            return status;
    }
    return Status::Success;
}

// Changes the type of a range that lies in one region. Only free regions are joined again, so that
// no FreePages can span two allocations.
bool FakeFirmware::retype(uint64_t start, uint64_t pages, MemoryType from, MemoryType to)
{
    const uint64_t end = start + pages * page_size;
    auto part = std::ranges::find_if(memory, [&](const MemoryDescriptor& candidate) {
        return candidate.type == from && candidate.physical_start <= start &&
               end <= end_of(candidate);
    });
    // A range that is empty, off a page boundary or spread over two regions is refused before
    // anything changes.
    if (part == memory.end() || pages == 0 || start % page_size != 0)
        return false;

    // Copied because the erase invalidates the iterator. The region is then split into what lies
    // before, the range and what lies after: taking 2 pages at page 4 of 16 gives 4, 2 and 10.
    // Pieces of 0 pages are erased.
    const MemoryDescriptor whole = *part;
    memory.insert(memory.erase(part),
                  {region(from, whole.physical_start, start - whole.physical_start),
                   region(to, start, end - start), region(from, end, end_of(whole) - end)});
    std::erase_if(memory, [](const auto& piece) { return piece.number_of_pages == 0; });

    // Going backwards, an erased region shifts only those already looked at, and a run of free
    // neighbours collapses in one pass.
    for (size_t i = memory.size() - 1; i > 0; i--) {
        if (memory[i - 1].type == MemoryType::Conventional &&
            memory[i].type == memory[i - 1].type &&
            end_of(memory[i - 1]) == memory[i].physical_start) {
            memory[i - 1].number_of_pages += memory[i].number_of_pages;
            memory.erase(memory.begin() + static_cast<ptrdiff_t>(i));
        }
    }

    // Free pages lose access, so a use after FreePages faults. A range outside the arena changes
    // in the map alone.
    if (start >= arena_start && end <= arena_start + arena_size) {
        const int access = to == MemoryType::Conventional ? PROT_NONE : PROT_READ | PROT_WRITE;
        mprotect(at_address(start), end - start, access);
    }
    change_map_key();
    return true;
}

// The processor and the boot head.

const uint32_t* stack_guard_slot;

uint32_t read_cpsr()
{
    return the_firmware->registers.cpsr;
}

uint32_t read_sctlr()
{
    return the_firmware->registers.sctlr;
}

uint32_t read_hsctlr()
{
    // The low five bits of CPSR hold the processor mode, and 0x1A is HYP.
    require((read_cpsr() & 0x1F) == 0x1A, "HSCTLR is read outside HYP mode");
    return the_firmware->registers.hsctlr;
}

uint32_t read_id_mmfr0()
{
    return the_firmware->registers.id_mmfr0;
}

// Ends the stub's run: the arguments are recorded and control jumps back into boot, so this does
// not return. The tree is kept as a pointer and not copied.
void firmware_stub_handover(uint32_t kernel_address, const void* tree, uint32_t tree_size)
{
    require(the_firmware->exited, "a hand-over under boot services");
    the_firmware->hand_over = {kernel_address, tree, tree_size};
    std::longjmp(handed_over, 1);
}
