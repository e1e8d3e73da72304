// Whole boots, from the PE entry point to the hand-over or the return to the firmware.

#include "lib/bytes.h"
#include "stub/entry.h"
#include "stub/event_log.h"
#include "stub/framebuffer.h"
#include "stub/rng_seed.h"
#include "tests/host/support.h"
#include "unpack/stack_guard.h"

#include <libfdt.h>

using namespace std::string_literals;
using uefi::MemoryDescriptor;

namespace {

constexpr char tree_step_failed[] = "ERROR: Failed to update FDT and exit boot services";

// A tree with two memory reservations, and with leftovers of an earlier boot in /chosen.
std::string board_tree()
{
    std::vector<uint64_t> buffer(128);
    void* tree = buffer.data();
    fdt_create_empty_tree(tree, 1024);
    fdt_add_mem_rsv(tree, 0x1000, 0x1000);
    fdt_add_mem_rsv(tree, 0x8000, 0x1000);
    fdt_setprop_string(tree, 0, "model", "board");
    const int chosen = fdt_add_subnode(tree, 0, "chosen");
    fdt_setprop_string(tree, chosen, "bootargs", "earlier");
    fdt_setprop_u32(tree, chosen, "kelpo,initrd-start", 7);
    fdt_setprop_u32(tree, chosen, "kelpo,uefi-mmap-start", 7);
    fdt_pack(tree);
    return {static_cast<char*>(tree), fdt_totalsize(tree)};
}

std::string property(const FakeFirmware& firmware, const char* path, const char* name)
{
    const void* tree = firmware.hand_over->tree;
    int size = 0;
    const void* value = fdt_getprop(tree, fdt_path_offset(tree, path), name, &size);
    return value != nullptr ? std::string(static_cast<const char*>(value), size) : "";
}

uint64_t chosen_number(const FakeFirmware& firmware, const std::string& name)
{
    uint64_t number = 0;
    for (const uint8_t byte : property(firmware, "/chosen", ("kelpo," + name).c_str()))
        number = number << 8 | byte;
    return number;
}

// The map that /chosen names.
std::vector<MemoryDescriptor> final_map(const FakeFirmware& firmware)
{
    return copy_descriptors(reinterpret_cast<void*>(chosen_number(firmware, "uefi-mmap-start")),
                            chosen_number(firmware, "uefi-mmap-size"),
                            chosen_number(firmware, "uefi-mmap-desc-size"));
}

Texts runtime_addresses(const std::vector<MemoryDescriptor>& map)
{
    Texts addresses;
    for (const MemoryDescriptor& part : map) {
        if (part.attribute >> 63 != 0)
            addresses.push_back(hex(part.virtual_start));
    }
    return addresses;
}

bool is_loader_data(const FakeFirmware& firmware, uint64_t start, uint64_t size)
{
    return std::ranges::any_of(firmware.memory, [=](const MemoryDescriptor& part) {
        return part.type == uefi::MemoryType::LoaderData && part.physical_start == start &&
               part.number_of_pages * 4096 >= size;
    });
}

// What every kernel may rely on.
void expect_sound_hand_over(const FakeFirmware& firmware)
{
    ASSERT_TRUE(firmware.hand_over);
    const auto [kernel, tree, tree_size] = *firmware.hand_over;
    ASSERT_EQ(fdt_check_full(tree, tree_size), 0);
    EXPECT_EQ(fdt_totalsize(tree), tree_size);
    EXPECT_EQ(fdt_num_mem_rsv(tree), 0);
    EXPECT_LT(tree_size, 0x1000U);

    EXPECT_EQ(kernel % 0x200000, 0x8000U);
    EXPECT_TRUE(is_loader_data(firmware, kernel - 0x5000, 0x2000000));
    EXPECT_TRUE(is_loader_data(firmware, reinterpret_cast<uintptr_t>(tree), 0x200000));
    EXPECT_EQ(chosen_number(firmware, "uefi-system-table"),
              reinterpret_cast<uintptr_t>(&firmware.system_table));
    EXPECT_EQ(chosen_number(firmware, "uefi-mmap-desc-ver"), 1U);

    const std::vector<MemoryDescriptor> map = final_map(firmware);
    ASSERT_EQ(map.size(), firmware.memory.size());
    for (size_t i = 0; i < map.size(); i++) {
        MemoryDescriptor expected = firmware.memory[i];
        if (expected.attribute >> 63 != 0)
            expected.virtual_start = map[i].virtual_start;
        EXPECT_EQ(join(map[i]), join(expected));
    }
}

// A machine on which every step of the road has something to do.
struct FullMachine {
    explicit FullMachine(const std::u16string& options = u"dtb=tree") : firmware(options) {}

    FakeFirmware firmware;
    FakeVolume volume{{{u"tree", {board_tree()}}, {u"tail", {std::string(5000, 't')}}}};
    FakeInitrd initrd{std::string(0x2800, 'i')};
    FakeRng rng;
    FakeTpm tpm{uefi::EventLogFormat::Tcg12, Bytes(32), 0};
    FakeDisplay display{{{0, 640, 480, {}, {}, 640}, {0, 800, 600, {}, {}, 800}}, 0, 0x90000000};
    FakePciDevice bridge{0, 0x0604, 0x0147};
    FakePciDevice card{1, 0x0200, 0x0147};
};

void add_runtime_regions_before_exit(FakeFirmware& firmware, int nth, size_t count)
{
    firmware.before("ExitBootServices", nth, [&firmware, count] {
        firmware.memory.insert(firmware.memory.end(), count, runtime_region(0x7FF00000, 0x1000));
        firmware.change_map_key();
        return Status::Success;
    });
}

TEST(Road, WithoutATreeTheKernelGetsANewOne)
{
    uint64_t not_a_tree[8] = {};
    FakeFirmware firmware(u"root=/dev/sda é");
    firmware.set_table(uefi::EFI_DTB_TABLE_GUID, not_a_tree);

    ASSERT_EQ(firmware.boot(), Status::Success);
    expect_sound_hand_over(firmware);
    EXPECT_EQ(property(firmware, "/", "#address-cells"), "\0\0\0\2"s);
    EXPECT_EQ(property(firmware, "/", "#size-cells"), "\0\0\0\2"s);
    EXPECT_EQ(property(firmware, "/chosen", "bootargs"), "root=/dev/sda é\0"s);
    EXPECT_EQ(firmware.table_bytes(MemreserveConfigTableGuid), Bytes(16));
    EXPECT_THAT(firmware.messages(),
                ElementsAre("Entering in SVC mode with MMU enabled", "Booting Kelpo Kernel...",
                            "ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...",
                            "Generating empty DTB", "Exiting boot services..."));
}

TEST(Road, PropertiesThatAreNotWrittenKeepTheirValuesAndTheSourceIsOnlyRead)
{
    std::string tree = board_tree();
    FakeFirmware firmware;
    firmware.set_table(uefi::EFI_DTB_TABLE_GUID, tree.data());

    ASSERT_EQ(firmware.boot(), Status::Success);
    expect_sound_hand_over(firmware);
    EXPECT_EQ(property(firmware, "/chosen", "bootargs"), "earlier\0"s);
    EXPECT_EQ(chosen_number(firmware, "initrd-start"), 7U);
    EXPECT_EQ(tree, board_tree());
}

TEST(Road, ProcessorModeIsRecordedAtEntryAndAfreshAfterTheExit)
{
    FakeFirmware firmware;
    firmware.registers.cpsr = 0x1DA;
    firmware.before("ExitBootServices", 1, [&] {
        firmware.registers.cpsr = 0x1DF;
        return Status::Success;
    });

    ASSERT_EQ(firmware.boot(), Status::Success);
    EXPECT_EQ(firmware.messages().front(), "Entering in HYP mode with MMU disabled");
    EXPECT_EQ(firmware.table_bytes(ProcessorModeConfigTableGuid),
              join(0x1DA, firmware.registers.hsctlr, 0x1DF, firmware.registers.sctlr));
}

TEST(Road, ProcessorWithoutLargeAddressesIsRefused)
{
    for (uint32_t support = 0; support < 16; support++) {
        FakeFirmware firmware;
        firmware.registers.id_mmfr0 = 0x10201100 | support;
        if (support >= 5 && support <= 7) {
            EXPECT_EQ(firmware.boot(), Status::Success);
            continue;
        }
        EXPECT_EQ(firmware.boot(), Status::Unsupported);
        EXPECT_EQ(firmware.messages().back(),
                  "ERROR: This LPAE kernel is not supported by your CPU");
        EXPECT_EQ(firmware.system_table.number_of_table_entries, 0U);
    }
}

// Without that, libfdt would read its guard at the link address, where a board may have nothing.
TEST(Road, StackGuardIsSetUpBeforeATreeIsLookedAt)
{
    FakeFirmware firmware;
    stack_guard_slot = nullptr;
    bool ready = false;
    firmware.before("GetVariable", 1, [&] {
        ready = stack_guard_slot != nullptr;
        return Status::Success;
    });
    ASSERT_EQ(firmware.boot(), Status::Success);
    EXPECT_TRUE(ready);
}

TEST(Road, ForeignSystemTableIsNotCalled)
{
    FakeFirmware firmware;
    firmware.system_table.header.signature ^= uint64_t{1} << 63;
    EXPECT_EQ(firmware.boot(), Status::InvalidParameter);
    EXPECT_THAT(firmware.calls, IsEmpty());
}

TEST(Road, FailingStepSaysWhyAndReleasesInOrder)
{
    const Texts line = {"FreePool 9"};
    const auto behind = [](Texts first, const Texts& rest) {
        first.insert(first.end(), rest.begin(), rest.end());
        return first;
    };
    const Texts display = behind({"RemoveTable ", "FreePool 64"}, line);
    const Texts kernel = behind({"FreePages 2000000"}, display);
    const Texts files = behind({"FreePages 3000", "FreePages 1000"}, kernel);

    const struct {
        Fault fault;
        Status status;
        Texts errors;
        Texts releases; // behind the last message
    } cases[] = {
        {{"AllocatePool", 1}, Status::DeviceError, {"ERROR: allocate_pool() failed"}, {}},
        {{"InstallTable", 1},
         Status::DeviceError,
         {"ERROR: install_configuration_table() failed"},
         {"FreePool 16"}},
        {{"HandleProtocol", 1},
         Status::DeviceError,
         {"ERROR: Failed to get loaded image protocol"},
         {}},
        {{"AllocatePool", 2},
         Status::OutOfResources,
         {"ERROR: getting command line via LOADED_IMAGE_PROTOCOL"},
         {}},
        {{"AllocatePool", 3}, Status::DeviceError, {"ERROR: Failed to parse options"}, line},
        {{"AllocatePages", FakeFirmware::every_call},
         Status::NotFound,
         {"ERROR: Unable to allocate memory for uncompressed kernel.",
          "ERROR: Failed to relocate kernel"},
         display},
        {{"Read"},
         Status::DeviceError,
         {"ERROR: Failed to read file", "ERROR: Failed to load device tree!"},
         kernel},
        {{"GetMemoryMap", 2},
         Status::DeviceError,
         {"ERROR: Unable to retrieve UEFI memory map.", tree_step_failed},
         files},
        {{"AllocatePages", 4},
         Status::LoadError,
         {"ERROR: Unable to allocate memory for new device tree.", tree_step_failed},
         files},
        {{"GetMemoryMap", 3},
         Status::LoadError,
         {"ERROR: Exit boot services failed.", tree_step_failed},
         files},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.fault.name());
        FullMachine machine;
        FakeFirmware& firmware = machine.firmware;
        test.fault.arm(firmware);
        EXPECT_EQ(firmware.boot(), test.status);

        Texts errors = firmware.messages();
        std::erase_if(errors, [](const std::string& text) { return !text.starts_with("ERROR"); });
        EXPECT_EQ(errors, test.errors);

        Texts releases;
        for (auto call = firmware.calls.rbegin(); call->service != "OutputString"; ++call)
            releases.insert(releases.begin(), call->service + " " + call->detail);
        EXPECT_EQ(releases, test.releases);
    }
}

TEST(Road, GoesOnWithoutWhatAKernelCanSpare)
{
    const struct {
        Fault fault;
        const uefi::Guid* missing_table;
        const char* message;
    } cases[] = {
        {{"LocateHandle", 2}, &FramebufferConfigTableGuid, nullptr},
        {{"AllocatePool", 7},
         &EventLogConfigTableGuid,
         "ERROR: Unable to allocate memory for event log"},
        {{"AllocatePages", 3, Status::NotFound}, nullptr, "ERROR: Failed to load initrd!"},
        {{"AllocatePool", 9},
         &MemreserveConfigTableGuid,
         "ERROR: Failed to allocate memreserve entry!"},
        {{"InstallTable", 5},
         &MemreserveConfigTableGuid,
         "ERROR: Failed to install memreserve config table!"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.fault.name());
        FullMachine machine;
        test.fault.arm(machine.firmware);
        ASSERT_EQ(machine.firmware.boot(), Status::Success);

        if (test.missing_table != nullptr)
            EXPECT_EQ(machine.firmware.table(*test.missing_table), nullptr);
        else
            EXPECT_EQ(property(machine.firmware, "/chosen", "kelpo,initrd-end"), "");
        if (test.message != nullptr) {
            EXPECT_THAT(machine.firmware.messages(), Contains(test.message));
        }
    }
}

TEST(Road, BadTreeFileEndsTheBoot)
{
    const std::string tree = board_tree();
    std::string oversized = tree + std::string(0x200000, '\0');
    fdt_set_size_dt_strings(oversized.data(), 0x200000);
    fdt_set_totalsize(oversized.data(), oversized.size());

    const auto with_word = [&tree](size_t offset, uint32_t value) {
        std::string damaged = tree;
        fdt32_st(&damaged[offset], value);
        return damaged;
    };
    const size_t first_length = fdt_off_dt_struct(tree.data()) + 12;
    const size_t list = offsetof(fdt_header, off_mem_rsvmap);

    const std::pair<std::string, const char*> cases[] = {
        {"X" + tree.substr(1), "ERROR: Device Tree header not valid!"},
        {tree.substr(0, tree.size() - 1), "ERROR: Truncated device tree! foo!"},
        {oversized, "Exiting boot services..."},
        {with_word(first_length, -12), "Exiting boot services..."},
        {with_word(list, align_down(tree.size() - 24, 8)), "Exiting boot services..."},
        {with_word(list, sizeof(fdt_header) + 1), "Exiting boot services..."},
    };
    for (const auto& [bytes, before_the_end] : cases) {
        FakeFirmware firmware(u"dtb=tree");
        const FakeVolume volume({{u"tree", {bytes}}});
        EXPECT_EQ(firmware.boot(), Status::LoadError);

        const Texts messages = firmware.messages();
        EXPECT_THAT(Texts(messages.end() - 3, messages.end()),
                    ElementsAre(before_the_end, "ERROR: Unable to construct new device tree.",
                                tree_step_failed));
    }
}

TEST(Road, TreeFileIsIgnoredWhenSecureBootIsUnknown)
{
    FullMachine machine(u"quiet xdtb=tree");
    machine.firmware.fail("GetVariable");
    ASSERT_EQ(machine.firmware.boot(), Status::Success);
    EXPECT_THAT(machine.volume.opened, IsEmpty());
    EXPECT_EQ(machine.firmware.messages().back(), "ERROR: Ignoring DTB from command line.");
}

TEST(Road, InitrdLiesWithin512MbOfTheKernel)
{
    const std::pair<uint32_t, const char*> limits_by_kernel_base[] = {
        {0x48200000, "to 67ffffff"},
        {0xDFE00000, "to ffbfffff"},
        {0xE0000000, "to ffffffff"},
    };
    for (const auto& [base, limit] : limits_by_kernel_base) {
        FakeFirmware firmware;
        const FakeInitrd initrd("disk");
        firmware.memory.insert(firmware.memory.begin(), free_region(base, 0x2200000));

        ASSERT_EQ(firmware.boot(), Status::Success);
        EXPECT_EQ(firmware.details_of("AllocatePages").at(1), limit);
        const uint64_t start = chosen_number(firmware, "initrd-start");
        EXPECT_EQ(
            std::string(at_address<char>(start), chosen_number(firmware, "initrd-end") - start),
            "disk");
    }
}

TEST(Exit, StaleMapKeyIsRetriedOnceInTheSameBuffer)
{
    FakeFirmware firmware;
    add_runtime_regions_before_exit(firmware, 1, 8);

    ASSERT_EQ(firmware.boot(), Status::Success);
    expect_sound_hand_over(firmware);
    EXPECT_EQ(firmware.virtual_map->size(), 9U);
    EXPECT_EQ(firmware.calls.end()[-4].service, "ExitBootServices");
}

TEST(Exit, FailureLeavesOnlyTheFinalMap)
{
    const struct {
        std::function<void(FakeFirmware&)> arrange;
        size_t attempts;
    } cases[] = {
        {[](auto& firmware) { firmware.fail("ExitBootServices"); }, 1},
        {[](auto& firmware) { add_runtime_regions_before_exit(firmware, 1, 30); }, 1},
        {[](auto& firmware) { add_runtime_regions_before_exit(firmware, firmware.every_call, 0); },
         2},
    };
    for (const auto& test : cases) {
        FakeFirmware firmware;
        test.arrange(firmware);
        EXPECT_EQ(firmware.boot(), Status::LoadError);
        EXPECT_EQ(firmware.details_of("ExitBootServices").size(), test.attempts);
        EXPECT_THAT(firmware.take_held(), ElementsAre("pool 1280"));
    }
}

TEST(Exit, RuntimeMapIsNotOverrun)
{
    // Its 1280 bytes hold 26 descriptors, and the firmware starts with one runtime region.
    for (const size_t added : {25, 26}) {
        FakeFirmware firmware;
        firmware.before("GetMemoryMap", 3, [&] {
            firmware.memory.insert(firmware.memory.end(), added,
                                   runtime_region(0x7FF00000, 0x1000));
            return Status::Success;
        });
        EXPECT_EQ(firmware.boot(), added == 25 ? Status::Success : Status::LoadError);
    }
}

TEST(Exit, RuntimeRegionsGetTheirVirtualAddresses)
{
    const Texts assigned = {"20002000", "20200000", "20400000", "20411000"};
    const Texts physical = {"3fe12000", "3fc00000", "3fa00000", "13f811000"};
    const struct {
        const char16_t* options;
        uint32_t protection;
        uint32_t services;
        Texts in_final_map;
        std::optional<Texts> given_to_firmware;
        Fault fault = {};
    } cases[] = {
        {u"", 0xFFFFFFFE, 0x80, assigned, assigned},
        {u"", 0x00000001, 0x80, physical, physical},
        {u"", 0, 0xFFFFFF7F, physical, std::nullopt},
        {u"efi=novamap", 0, 0x80, physical, std::nullopt},
        {u"", 0, 0x80, {"0", "0", "0", "0"}, assigned, {"SetVirtualAddressMap"}},
    };
    for (const auto& test : cases) {
        uefi::PropertiesTable properties = {1, 16, test.protection, 0};
        uefi::RuntimePropertiesTable runtime = {1, 8, test.services};
        FakeFirmware firmware(test.options);
        firmware.set_table(uefi::guid("880AACA3-4ADC-4A04-9079-B747340825E5"), &properties);
        firmware.set_table(uefi::guid("EB66918A-7EEF-402A-842E-931D21C38AE9"), &runtime);
        firmware.descriptor_size = 52;
        firmware.memory = {runtime_region(0x3FE12000, 0x3000), runtime_region(0x3FC00000, 0x200000),
                           free_region(arena_start, arena_size),
                           runtime_region(0x3FA00000, 0x10000),
                           runtime_region(0x13F811000, 0x300000)};
        test.fault.arm(firmware);

        ASSERT_EQ(firmware.boot(), Status::Success);
        expect_sound_hand_over(firmware);
        EXPECT_EQ(runtime_addresses(final_map(firmware)), test.in_final_map);
        ASSERT_EQ(firmware.virtual_map.has_value(), test.given_to_firmware.has_value());
        if (firmware.virtual_map) {
            EXPECT_EQ(runtime_addresses(*firmware.virtual_map), test.given_to_firmware);
        }
    }
}

// The fake itself watches for double frees and for calls at forbidden times.
void expect_sound_outcome(FakeFirmware& firmware)
{
    const Status status = firmware.boot();
    if (!failed(status)) {
        expect_sound_hand_over(firmware);

        // Besides the tables, the command line and the two maps; no file or event is left open.
        EXPECT_THAT(firmware.take_held(), Contains(testing::StartsWith("pool")).Times(3));
        EXPECT_EQ(firmware.open_objects, 0);
        return;
    }

    EXPECT_THAT(firmware.messages().back(), testing::StartsWith("ERROR: "));
    EXPECT_EQ(firmware.table(FramebufferConfigTableGuid), nullptr);
    const bool exit_was_tried = !firmware.details_of("ExitBootServices").empty();
    EXPECT_EQ(firmware.take_held(), exit_was_tried ? Texts{"pool 1280"} : Texts{});
}

TEST(Sweep, AnyOneCallMayFail)
{
    const std::function<void(FakeFirmware&)> variants[] = {
        [](auto&) {},
        [](auto& firmware) { add_runtime_regions_before_exit(firmware, 1, 1); },
        [](auto& firmware) {
            firmware.variables[u"SecureBoot"] = {uefi::EFI_GLOBAL_VARIABLE, {1}};
        },
    };
    const std::u16string options =
        u"efi=debug,disable_early_pci_dma dtb=tree dtb=tail video=efifb:";

    for (const auto& variant : variants) {
        for (const char16_t* video : {u"list", u"800x600"}) {
            const auto run = [&](const Fault& fault) {
                SCOPED_TRACE(fault.name());
                FullMachine machine(options + video);
                machine.firmware.key_pressed = true;
                variant(machine.firmware);
                fault.arm(machine.firmware);
                expect_sound_outcome(machine.firmware);
                return machine.firmware.calls;
            };

            const std::vector<FakeFirmware::Call> good_boot = run({});
            ASSERT_EQ(good_boot.back().service, "SetVirtualAddressMap");
            std::map<std::string, int> counts;
            for (const auto& call : good_boot)
                run({call.service, ++counts[call.service]});
        }
    }
}

} // namespace
