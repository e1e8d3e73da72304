// The memory map, pages and the kernel's place.

#include "stub/kernel_region.h"
#include "stub/memory.h"
#include "tests/host/support.h"

namespace {

constexpr uint64_t MB = 0x100000;

TEST(MemoryMap, IsFetchedWithRoomForEightMoreDescriptors)
{
    const struct {
        uint32_t descriptor_size;
        size_t regions;
        size_t growth; // with every allocation
        Texts buffers;
    } cases[] = {
        {40, 24, 0, {"1280"}},
        {40, 25, 0, {"1280", "1320"}},
        {44, 40, 0, {"1280", "2112"}},
        {48, 40, 1, {"1280", "2352", "2400", "2448"}},
    };
    for (const auto& test : cases) {
        FakeFirmware firmware;
        firmware.descriptor_size = test.descriptor_size;
        firmware.memory.resize(test.regions, runtime_region(0, 0x1000));
        for (int nth = 1; nth <= 3; nth++) {
            firmware.before("AllocatePool", nth, [&] {
                firmware.memory.resize(firmware.memory.size() + test.growth);
                return Status::Success;
            });
        }

        MemoryMap map;
        ASSERT_EQ(fetch_memory_map(map.request()), Status::Success);
        const Pool<uint8_t> owner(map.buffer);
        EXPECT_EQ(firmware.details_of("AllocatePool"), test.buffers);
        EXPECT_EQ(std::to_string(map.buffer_size), test.buffers.back());
        EXPECT_EQ(map.size, firmware.memory.size() * test.descriptor_size);
    }
}

TEST(MemoryMap, WithDescriptorsOfSizeZeroIsRefused)
{
    FakeFirmware firmware;
    firmware.descriptor_size = 0;
    MemoryMap map;
    EXPECT_EQ(fetch_memory_map(map.request()), Status::LoadError);
}

TEST(Pages, LimitIsRoundedDownAndSizeUp)
{
    FakeFirmware firmware;
    uint32_t start = 0;
    EXPECT_EQ(allocate_pages_below(1, &start, UINT32_MAX), Status::Success);
    EXPECT_EQ(allocate_pages_below(4097, &start, 0x68000FFE), Status::Success);
    EXPECT_EQ(allocate_pages_below(0xFFFFF001, &start, UINT32_MAX), Status::OutOfResources);
    EXPECT_EQ(allocate_first_fit_above(0xFFFFF001, 1, &start, 0), Status::OutOfResources);

    EXPECT_EQ(start, 0x67FFE000U);
    EXPECT_THAT(firmware.details_of("AllocatePages"), ElementsAre("to ffffffff", "to 67ffffff"));
    EXPECT_THAT(firmware.take_held(), ElementsAre("67ffe000+2000", "6ffff000+1000"));
}

TEST(Pages, FirstFitGoesByMapOrderFloorAlignmentAnd4Gb)
{
    const struct {
        std::vector<uefi::MemoryDescriptor> memory;
        uint32_t floor;
        uint32_t start; // 0 for none
        Fault fault = {};
    } cases[] = {
        {{runtime_region(MB, 8 * MB), free_region(32 * MB, 2 * MB), free_region(16 * MB, 2 * MB)},
         0,
         32 * MB},
        {{free_region(MB, 4 * MB)}, 2 * MB + 1, 3 * MB},
        {{free_region(MB, 4 * MB - 0x1000)}, 2 * MB + 1, 0},
        {{free_region(4096 * MB, 8 * MB), free_region(4094 * MB, 8 * MB)}, 0, 4094 * MB},
        {{free_region(4095 * MB, 8 * MB)}, 0, 0},
        {{free_region(MB, 2 * MB), free_region(8 * MB, 2 * MB)}, 0, 8 * MB, {"AllocatePages"}},
    };
    for (const auto& test : cases) {
        FakeFirmware firmware;
        firmware.memory = test.memory;
        test.fault.arm(firmware);

        uint32_t start = 0;
        EXPECT_EQ(allocate_first_fit_above(2 * MB, MB, &start, test.floor),
                  test.start != 0 ? Status::Success : Status::NotFound);
        EXPECT_EQ(start, test.start);
        if (start != 0)
            release_pages(2 * MB, start);
    }
}

TEST(KernelRegion, Is32MbBehindA2MbBoundaryAndTheRestIsGivenBack)
{
    const std::pair<uint32_t, uint32_t> bases_by_free_start[] = {
        {0x00000000, 0x00000000}, {0x40000000, 0x40000000}, {0x40003000, 0x40000000},
        {0x40004000, 0x40200000}, {0x401FF000, 0x40200000}, {0xFDE00000, 0xFDE00000},
    };
    for (const auto& [free_start, base] : bases_by_free_start) {
        FakeFirmware firmware;
        firmware.memory = {free_region(0x10000000, 34 * MB - 0x1000),
                           free_region(free_start, 34 * MB)};

        uint32_t kernel = 0;
        uint32_t start = 0;
        uint32_t size = 0;
        ASSERT_EQ(reserve_kernel_region(&kernel, &start, &size), Status::Success);
        EXPECT_EQ(std::tuple(kernel, start, size),
                  std::tuple(base + 0x8000, base + 0x3000, 32 * MB));
        EXPECT_THAT(firmware.take_held(), ElementsAre(hex(start) + "+2000000"));

        const std::string moved = "Free memory starts at 0x" + hex(free_start) +
                                  ", setting kernel_base to 0x" + hex(base);
        EXPECT_EQ(firmware.messages(), base > free_start ? Texts{moved} : Texts{});
    }
}

} // namespace
