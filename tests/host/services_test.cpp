// Secure Boot, files, the initial RAM disk, the seed, the event log and PCI.

#include "stub/event_log.h"
#include "stub/files.h"
#include "stub/initrd.h"
#include "stub/memory.h"
#include "stub/pci.h"
#include "stub/rng_seed.h"
#include "stub/secure_boot.h"
#include "tests/host/support.h"

using namespace std::string_literals;

namespace {

constexpr uint32_t untouched = 0xDEAD;

// What a loader's results describe. Its pages are given back.
struct Loaded {
    uint32_t address = untouched;
    uint32_t size = untouched;

    [[nodiscard]] std::string take() const
    {
        if (address == untouched && size == untouched)
            return "(untouched)";
        EXPECT_EQ(address == 0, size == 0);
        std::string bytes(at_address<char>(address), at_address<char>(address + size));
        release_pages(size, address);
        return bytes;
    }
};

TEST(SecureBoot, StateFollowsTheThreeVariables)
{
    const struct {
        Bytes secure_boot, setup_mode, validation_off; // empty for none
        SecureBootState state;
        uint32_t attributes = 6;
    } cases[] = {
        {{}, {0}, {}, secure_boot_disabled},    {{0}, {0}, {}, secure_boot_disabled},
        {{1, 0}, {1}, {}, secure_boot_unknown}, {{1}, {1}, {}, secure_boot_disabled},
        {{1}, {}, {}, secure_boot_enabled},     {{2}, {2}, {0}, secure_boot_enabled},
        {{1}, {0}, {1}, secure_boot_disabled},  {{1}, {0}, {1}, secure_boot_enabled, 7},
        {{1}, {0}, {2}, secure_boot_enabled},   {{1}, {1, 1}, {1, 1}, secure_boot_enabled},
    };
    const std::map<SecureBootState, Texts> messages = {
        {secure_boot_unknown, {"ERROR: Could not determine UEFI Secure Boot status."}},
        {secure_boot_disabled, {}},
        {secure_boot_enabled, {"UEFI Secure Boot is enabled."}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(&test - cases);
        FakeFirmware firmware;
        firmware.variables = {
            {u"SecureBoot", {uefi::EFI_GLOBAL_VARIABLE, test.secure_boot}},
            {u"SetupMode", {uefi::EFI_GLOBAL_VARIABLE, test.setup_mode}},
            {u"MokSBStateRT",
             {uefi::guid("605DAB50-E046-4300-ABB6-3DD810DD8B23"), test.validation_off,
              test.attributes}},
        };
        std::erase_if(firmware.variables,
                      [](const auto& pair) { return pair.second.data.empty(); });

        EXPECT_EQ(query_secure_boot_state(), test.state);
        EXPECT_EQ(firmware.messages(), messages.at(test.state));
    }
}

const std::string page_and_more(5000, 'p');
const std::u16string longest_name(255, 'n');

std::map<std::u16string, FakeVolume::Entry> some_files()
{
    return {
        {u"a", {"first"}},
        {u"dir\\b\t", {"second"}},
        {u"big", {page_and_more}},
        {u"", {""}},
        {longest_name, {"long"}},
        {u"short", {"abc", 4}},
        {u"4GB", {"abc", 0x100000003}},
        {u"wraps", {"abc", 0xFFFFFFFF}},
    };
}

Status load_files(FakeFirmware& firmware, Loaded& loaded, uint32_t soft_limit = UINT32_MAX)
{
    return load_files_named_by_option(&firmware.image, u"dtb=", 8, soft_limit, UINT32_MAX,
                                      &loaded.address, &loaded.size);
}

TEST(Files, AreFoundInTheRawOptionsAndLaidBackToBack)
{
    const struct {
        std::u16string options;
        std::string bytes;
        size_t allocations;
    } cases[] = {
        {u"", "", 0},
        {u"DTB=a dtb=", "", 0},
        {u"dtb= a", "", 0},
        {u"xdtb=a", "first", 1},
        {u"x\0dtb=a\0"s, "first", 1},
        {u"dtb=a\ndtb=/\\dir/b\t dtb=a", "firstsecondfirst", 1},
        {u"dtb=a dtb=big dtb=a", "first" + page_and_more + "first", 2},
        {u"dtb=" + longest_name + u"dtb=a", "longfirst", 1},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(&test - cases);
        FakeFirmware firmware(test.options);
        if (test.options.empty())
            firmware.image.load_options_size = 100; // of null options
        FakeVolume volume(some_files());
        volume.longest_read = 3;

        Loaded loaded;
        EXPECT_EQ(load_files(firmware, loaded), Status::Success);
        EXPECT_EQ(loaded.take(), test.bytes);
        EXPECT_EQ(firmware.details_of("AllocatePages").size(), test.allocations);
        EXPECT_LE(firmware.details_of("OpenVolume").size(), 1U);
    }
}

TEST(Files, OneBadFileFailsThemAll)
{
    const struct {
        const char16_t* second_file;
        Fault fault;
        Status status;
        const char* message;
    } cases[] = {
        {u"a", {"HandleProtocol"}, Status::DeviceError, "ERROR: Failed to handle fs_proto"},
        {u"a", {"OpenVolume"}, Status::DeviceError, "ERROR: Failed to open volume"},
        {u"/no/such", {}, Status::NotFound, "ERROR: Failed to open file: no\\such"},
        {u"a", {"GetInfo", 2}, Status::DeviceError, "ERROR: Failed to get file info"},
        {u"big",
         {"AllocatePages", 2},
         Status::DeviceError,
         "ERROR: Failed to allocate memory for files"},
        {u"4GB", {}, Status::OutOfResources, "ERROR: Failed to allocate memory for files"},
        {u"wraps", {}, Status::OutOfResources, "ERROR: Failed to allocate memory for files"},
        {u"big", {"Read", 2, Status::Timeout}, Status::Timeout, "ERROR: Failed to read file"},
        {u"short", {}, Status::DeviceError, "ERROR: Failed to read file"},
    };
    for (const auto& test : cases) {
        FakeFirmware firmware(u"dtb=a dtb="s + test.second_file);
        const FakeVolume volume(some_files());
        test.fault.arm(firmware);

        Loaded loaded;
        EXPECT_EQ(load_files(firmware, loaded), test.status);
        EXPECT_EQ(loaded.take(), "(untouched)");
        EXPECT_THAT(firmware.messages(), ElementsAre(test.message));
    }
}

TEST(Files, HardLimitServesWhenTheSoftOneHasNoRoom)
{
    FakeFirmware firmware(u"dtb=a dtb=big");
    const FakeVolume volume(some_files());
    Loaded loaded;
    EXPECT_EQ(load_files(firmware, loaded, arena_start + 0xFFF), Status::Success);
    EXPECT_EQ(loaded.take(), "first" + page_and_more);
    EXPECT_THAT(firmware.details_of("AllocatePages"),
                ElementsAre("to 60000fff", "to 60000fff", "to ffffffff"));
}

TEST(Initrd, OnlyAFailedLookupMeansThatThereIsNone)
{
    const struct {
        Fault fault;
        Status status;
        const char* bytes;
        const char* disk = "disk";
        uint32_t overestimate = 0;
    } cases[] = {
        {{}, Status::Success, "disk"},
        {{}, Status::Success, "short", "short", 100},
        {{"LocateDevicePath", 1, Status::NotFound}, Status::Success, ""},
        {{"HandleProtocol", 1, Status::NotFound}, Status::Success, ""},
        {{"HandleProtocol", 1, Status::Unsupported}, Status::Unsupported, "(untouched)"},
        {{"AllocatePages", 1, Status::NotFound}, Status::NotFound, "(untouched)"},
        {{"LoadFile", 1, Status::NotFound}, Status::LoadError, "(untouched)"},
        {{"LoadFile", 2}, Status::LoadError, "(untouched)"},
        {{}, Status::LoadError, "(untouched)", ""},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.fault.name());
        FakeFirmware firmware;
        FakeInitrd initrd(test.disk);
        initrd.overestimate = test.overestimate;
        test.fault.arm(firmware);

        Loaded loaded;
        EXPECT_EQ(load_initrd_via_load_file2(&loaded.address, &loaded.size, UINT32_MAX),
                  test.status);
        EXPECT_EQ(loaded.take(), test.bytes);
    }
}

Bytes seed_record(const Bytes& seed)
{
    return join(static_cast<uint32_t>(seed.size()), seed);
}

void install_earlier_seed(FakeFirmware& firmware, const Bytes& seed)
{
    const Bytes record = seed_record(seed);
    void* block = firmware.new_pool_block(record.size());
    firmware.set_table(RngSeedConfigTableGuid, memcpy(block, record.data(), record.size()));
}

TEST(Seed, EarlierOneOfUpTo512BytesIsCarriedOverAndWiped)
{
    for (const uint32_t size : {0, 1, 512, 513}) {
        FakeFirmware firmware;
        const FakeRng rng;
        install_earlier_seed(firmware, Bytes(size, 'e'));
        ASSERT_EQ(install_rng_seed_table(), Status::Success);

        const bool carried = size == 1 || size == 512;
        EXPECT_EQ(firmware.table_bytes(RngSeedConfigTableGuid),
                  seed_record(join(Bytes(32, 'r'), Bytes(carried ? size : 0, 'e'))));
        if (carried)
            EXPECT_THAT(firmware.freed_blocks, ElementsAre(seed_record(Bytes(size))));
        else
            EXPECT_THAT(firmware.take_held(), ElementsAre("pool " + std::to_string(4 + size)));
    }
}

TEST(Seed, DefaultAlgorithmServesWhenTheRawOneIsUnsupported)
{
    FakeFirmware firmware;
    const FakeRng rng;
    firmware.fail("GetRNG", 1, Status::Unsupported);
    EXPECT_EQ(install_rng_seed_table(), Status::Success);
    EXPECT_EQ(firmware.table_bytes(RngSeedConfigTableGuid), seed_record(Bytes(32, 'd')));
}

TEST(Seed, FailureKeepsTheEarlierOneAndLeavesNoCopy)
{
    constexpr char no_seed[] = "WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL";
    constexpr char retaining[] = "WARNING: Retaining bootloader-supplied seed only";
    const struct {
        Fault fault;
        Texts messages;
        std::vector<Bytes> freed;
    } cases[] = {
        {{"LocateProtocol"}, {}, {}},
        {{"AllocatePool"}, {"WARNING: Failed to allocate memory for RNG seed.", retaining}, {}},
        {{"GetRNG"}, {no_seed, retaining}, {Bytes(44)}},
        {{"InstallTable"}, {no_seed, retaining}, {Bytes(44)}},
    };
    for (const auto& test : cases) {
        FakeFirmware firmware;
        const FakeRng rng;
        install_earlier_seed(firmware, Bytes(8, 'e'));
        test.fault.arm(firmware);

        EXPECT_EQ(install_rng_seed_table(), Status::DeviceError);
        EXPECT_EQ(firmware.table_bytes(RngSeedConfigTableGuid), seed_record(Bytes(8, 'e')));
        EXPECT_EQ(firmware.messages(), test.messages);
        EXPECT_EQ(firmware.freed_blocks, test.freed);
    }
}

// 69 bytes that list SHA-1 and SHA-256.
const Bytes log_header = join(0, 3, Bytes(20), 37, "Spec ID Event03\0"s, 0, 0x02000200, 2,
                              0x00140004, 0x0020000B, uint8_t{0});

// 72 bytes and the event's own.
Bytes agile_event(uint32_t type, uint32_t size, uint32_t present)
{
    return join(7, type, 2, uint16_t{0x0B}, Bytes(32, 2), uint16_t{0x04}, Bytes(20, 1), size,
                Bytes(present, 'e'));
}

Bytes with_word(Bytes bytes, size_t offset, uint32_t word)
{
    memcpy(&bytes.at(offset), &word, sizeof word);
    return bytes;
}

TEST(EventLog, EndsBehindItsLastEventIfThatCanBeMeasured)
{
    using enum uefi::EventLogFormat;
    const Bytes log = join(log_header, agile_event(1, 17, 17));
    const Bytes old_log = join(Bytes(28), 1, 'e', Bytes(28), 10, Bytes(10, 'e'));
    const struct {
        uefi::EventLogFormat format;
        Bytes log;
        std::optional<int64_t> last_entry;
        std::optional<uint32_t> size;
    } cases[] = {
        {CryptoAgile, log, 69, 69 + 89},
        {CryptoAgile, log, std::nullopt, 0},
        {CryptoAgile, log, -1, std::nullopt},
        {CryptoAgile, with_word(log, 0, 1), 69, 69},      // the header's PCR
        {CryptoAgile, with_word(log, 4, 4), 69, 69},      // its type
        {CryptoAgile, with_word(log, 24, 1), 69, 69},     // its digest
        {CryptoAgile, with_word(log, 28, 35), 69, 69},    // too short for its table
        {CryptoAgile, with_word(log, 44, ~0U), 69, 69},   // its signature
        {CryptoAgile, with_word(log, 60, 5), 69, 69},     // an algorithm is not listed
        {CryptoAgile, with_word(log, 69 + 8, 1), 69, 69}, // a digest too few
        {CryptoAgile, with_word(with_word(log, 56, 9999), 69 + 8, 9999), 69, 69},
        {CryptoAgile, join(log_header, agile_event(0, 0, 0)), 69, 69},
        {CryptoAgile, join(log_header, agile_event(1, ~0U - 70, 0)), 69, 69},
        {CryptoAgile, join(log_header, agile_event(1, ~0U - 150, 0)), 69, std::nullopt},
        {Tcg12, old_log, 33, 33 + 42},
        {Tcg12, with_word(old_log, 61, ~0U), 33, 33},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(&test - cases);
        FakeFirmware firmware;
        const FakeTpm tpm(test.format, test.log, test.last_entry);
        capture_tpm_event_log();

        Bytes record;
        if (test.size) {
            record = join(*test.size, 0, static_cast<uint8_t>(test.format),
                          std::span(test.log).first(*test.size), Bytes(3));
        }
        EXPECT_EQ(firmware.table_bytes(EventLogConfigTableGuid), record);
        EXPECT_THAT(firmware.messages(), IsEmpty());
    }
}

TEST(EventLog, FinalEventsCountUpToTheFirstThatCannotBeMeasured)
{
    const Bytes events = join(agile_event(1, 1, 1), agile_event(0, 2, 2), agile_event(0, 0, 0),
                              agile_event(1, 0, 0));
    const std::pair<uint64_t, uint32_t> sizes_by_count[] = {
        {0, 0}, {1, 73}, {4, 73 + 74}, {0x100000001, 73}, {0x80000001, 0},
    };
    for (const auto& [count, size] : sizes_by_count) {
        Bytes table = join(uint64_t{1}, count, events);
        FakeFirmware firmware;
        const FakeTpm tpm(uefi::EventLogFormat::CryptoAgile, log_header, std::nullopt);
        firmware.set_table(uefi::EFI_TCG2_FINAL_EVENTS_TABLE_GUID, table.data());

        capture_tpm_event_log();
        EXPECT_EQ(firmware.table_bytes(EventLogConfigTableGuid), join(0, size, 2));
    }
}

TEST(Pci, DriversBehindBridgesStopFirstAndThenTheBridges)
{
    FakeFirmware firmware;
    const FakePciDevice stuck_bridge(0, 0x0604, 0x0004);
    const FakePciDevice root_bridge(0, 0x0604, 0x0147);
    const FakePciDevice root_card(0, 0x0200, 0x0147);
    firmware.add_protocol(firmware.new_handle(), uefi::EFI_PCI_IO_PROTOCOL_GUID, nullptr);
    const FakePciDevice idle_bridge(1, 0x0604, 0x0143);
    const FakePciDevice display(2, 0x0300, 0x0147);
    const FakePciDevice card(2, 0x0200, 0x0147);
    firmware.fail("Pci.Write");
    stop_pci_bridge_dma();

    Texts actions;
    for (const auto& [service, device] : firmware.calls) {
        if (service == "DisconnectController" || service == "Pci.Write")
            actions.push_back((service == "Pci.Write" ? "write " : "disconnect ") + device);
    }
    EXPECT_THAT(actions, ElementsAre("disconnect " + idle_bridge.name, "disconnect " + card.name,
                                     "write " + stuck_bridge.name, "write " + root_bridge.name));
    EXPECT_EQ(root_bridge.command, 0x0143);
    EXPECT_THAT(firmware.messages(), ElementsAre("ERROR: Failed to disable PCI busmastering"));
}

TEST(Pci, FailureLeavesTheBridgeAlone)
{
    const std::pair<Fault, Texts> cases[] = {
        {{"LocateHandle", 1, Status::NotFound}, {}},
        {{"LocateHandle", 1}, {"ERROR: Failed to locate PCI I/O handles'"}},
        {{"AllocatePool"}, {"ERROR: Failed to allocate memory for 'pci_handle'"}},
        {{"LocateHandle", 2}, {"ERROR: Failed to locate PCI I/O handles'"}},
        {{"Pci.Read", 1}, {}},
        {{"Pci.Read", 2}, {}},
    };
    for (const auto& [fault, messages] : cases) {
        FakeFirmware firmware;
        const FakePciDevice bridge(0, 0x0604, 0x0147);
        fault.arm(firmware);
        stop_pci_bridge_dma();
        EXPECT_EQ(bridge.command, 0x0147) << fault.name();
        EXPECT_EQ(firmware.messages(), messages);
    }
}

} // namespace
