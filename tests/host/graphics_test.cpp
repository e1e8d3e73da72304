// The choice of output and mode, and the framebuffer record.

#include "tests/host/support.h"

using uefi::GraphicsModeInfo;
using enum uefi::PixelFormat;

namespace {

// A mode's number is its index here. Modes 0 and 2 have scan lines of 832 and 808 pixels for a
// width of 800, so a pitch worked out from the width would show. Modes 4 and 5 are the unusable
// ones: one has no framebuffer to write to, the other an unknown format.
const std::vector<GraphicsModeInfo> modes = {
    {0, 800, 600, BitMask, {0xF800, 0x07E0, 0x001F, 0}, 832},
    {0, 640, 480, Bgr, {}, 640},
    {0, 800, 600, Rgb, {}, 808},
    {0, 800, 600, Bgr, {}, 800},
    {0, 1920, 1080, BltOnly, {}, 0},
    {0, 640, 480, uefi::PixelFormat{7}, {}, 0},
};

// The result is empty when the stub chose no output, which the test of several outputs relies on.
Bytes record_after_boot(FakeFirmware& firmware)
{
    EXPECT_EQ(firmware.boot(), Status::Success);
    return firmware.table_bytes(FramebufferConfigTableGuid);
}

// Under "quiet", all but the stub's first line.
Texts said(const FakeFirmware& firmware)
{
    const Texts messages = firmware.messages();
    return {messages.begin() + 1, messages.end()};
}

TEST(Graphics, RecordDescribesTheMode)
{
    // The argument types set the field widths, so the casts matter: the width lands at offset 0x12
    // and the low half of the base address at 0x18, where later tests read them. Colours are pairs
    // of size and position.
    const auto record = [](uint16_t depth, uint16_t pitch, const Bytes& colours, uint32_t high) {
        return join(Bytes(15), uint8_t{0x70}, Bytes(2), uint16_t{800}, uint16_t{600}, depth,
                    0x90000000, pitch * 600, 0, pitch, colours, 0, uint16_t{1}, Bytes(2),
                    high != 0 ? 3 : 1, high, Bytes(2));
    };
    // The pitch is the scan line times the depth in bytes: 832 * 2 = 1664 and 808 * 4 = 3232. The
    // base 0x290000000 splits into 0x90000000 and a high word of 2, which turns the flags from 1
    // to 3. In the last case a mask counts from its lowest to its highest bit, so 0x81 is 8 bits
    // wide despite its gap; 8 + 4 + 4 + 2 gives a depth of 18, and 800 * 18 / 8 a pitch of 1800.
    const struct {
        GraphicsModeInfo mode;
        uint64_t base;
        Bytes record;
    } cases[] = {
        {modes[0], 0x90000000, record(16, 1664, {5, 11, 6, 5, 5, 0, 0, 0}, 0)},
        {modes[2], 0x290000000, record(32, 3232, {8, 0, 8, 8, 8, 16, 8, 24}, 2)},
        {{0, 800, 600, BitMask, {0x81, 0xF00, 0xF0000, 0xC0000000}, 800},
         0x90000000,
         record(18, 1800, {8, 0, 4, 8, 4, 16, 2, 30}, 0)},
    };
    for (const auto& test : cases) {
        FakeFirmware firmware;
        const FakeDisplay display({test.mode}, 0, test.base);
        EXPECT_EQ(record_after_boot(firmware), test.record);
    }
}

TEST(Graphics, UsableOutputThatShowsTheConsoleComesFirst)
{
    // In turn: a console output beats an earlier usable one, and the first of two wins; a console
    // in mode 4 is unusable, so the first usable output is taken; with none usable there is no
    // record.
    const struct {
        std::vector<std::pair<uint32_t, bool>> outputs; // the mode, and whether it is the console
        std::optional<uint8_t> chosen;
    } cases[] = {
        {{{1, false}, {1, true}, {1, true}}, 1},
        {{{4, true}, {1, false}, {1, false}}, 1},
        {{{4, true}, {5, false}}, std::nullopt},
    };
    for (const auto& test : cases) {
        FakeFirmware firmware;
        // A list never moves its elements, so each display keeps its address while others are
        // added.
        std::list<FakeDisplay> displays;
        for (const auto& [mode, shows_console] : test.outputs)
            displays.emplace_back(modes, mode, displays.size(), shows_console);

        // Each output's base address is its number.
        const Bytes record = record_after_boot(firmware);
        // Output 0 has base 0, so only an empty record can stand for no choice.
        EXPECT_EQ(record.empty() ? std::nullopt : std::optional(record[0x18]), test.chosen);
    }
}

TEST(Graphics, RequestChoosesTheMode)
{
    // A request for the current mode succeeds even with QueryMode failing. A size alone keeps the
    // current mode if it matches, or else takes the first match; when the query of mode 0 fails,
    // the search goes on to mode 2. "auto" passes over the larger but unusable mode 4 and leaves
    // mode 3 alone, though mode 2 is as large. After an error the old mode stays and still gets a
    // record.
    const struct {
        const char16_t* request;
        uint32_t before;
        uint32_t after;
        Texts errors = {};
        Fault fault = {};
    } cases[] = {
        {u"mode=3", 1, 3},
        {u"mode=1", 1, 1, {}, {"QueryMode"}},
        {u"mode=6", 1, 1, {"ERROR: Requested mode is invalid"}},
        {u"mode=4", 1, 1, {"ERROR: Invalid PixelFormat"}},
        {u"mode=3", 1, 1, {"ERROR: Couldn't get mode information"}, {"QueryMode"}},
        {u"mode=3", 1, 1, {"ERROR: Failed to set requested mode"}, {"SetMode"}},
        {u"800x600", 1, 0},
        {u"800x600", 1, 2, {}, {"QueryMode"}},
        {u"800x600", 3, 3},
        {u"800x600-32", 1, 2},
        {u"800x600-16", 2, 0},
        {u"800x600-bgr", 2, 3},
        {u"1920x1080", 1, 1, {"ERROR: Couldn't find requested mode"}},
        {u"auto", 1, 2},
        {u"auto", 3, 3},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(&test - cases);
        FakeFirmware firmware(std::u16string(u"quiet video=efifb:") + test.request);
        const FakeDisplay display(modes, test.before, 0);
        test.fault.arm(firmware);

        // The low byte is enough to tell the expected widths apart: 800 gives 32 and 640 gives
        // 128. at() throws if there is no record.
        EXPECT_EQ(record_after_boot(firmware).at(0x12), modes[test.after].width % 256);
        EXPECT_EQ(display.state.mode, test.after);
        EXPECT_EQ(said(firmware), test.errors);
    }
}

TEST(Graphics, ListMarksTheCurrentAndTheUnusableModes)
{
    FakeFirmware firmware(u"quiet video=efifb:list");
    const FakeDisplay display(modes, 1, 0);
    // The modes are queried in order, so the fourth call is for mode 3, which is then missing from
    // the list below without an error.
    firmware.fail("QueryMode", 4);
    record_after_boot(firmware);

    const Texts expected = {
        "Available graphics modes are 0-5",
        "  * = current mode",
        "  - = unusable mode",
        "Mode   0   : Resolution 800x600-16",
        "Mode   1 * : Resolution 640x480-bgr",
        "Mode   2   : Resolution 800x600-rgb",
        "Mode   4  -: Resolution 1920x1080-blt",
        "Mode   5  -: Resolution 640x480-xxx",
        "",
        "Press any key to continue (or wait 10 seconds)",
    };
    EXPECT_EQ(said(firmware), expected);
    // Timers count in units of 100 ns, so this is 10 seconds.
    EXPECT_THAT(firmware.details_of("SetTimer"), ElementsAre("100000000"));
}

TEST(Graphics, ListStallsOnlyWhenItCannotWaitForAKey)
{
    // Without a key press the timer ends the wait, so the first case needs no stall. A missing
    // keyboard or a failure at any of the four steps falls back to one.
    const struct {
        bool keyboard, key_pressed;
        Fault fault;
        bool stalls;
    } cases[] = {
        {true, false, {}, false},
        {true, true, {}, false},
        {false, false, {}, true},
        {true, true, {"CreateEvent"}, true},
        {true, true, {"SetTimer"}, true},
        {true, false, {"WaitForEvent"}, true},
        {true, true, {"ReadKeyStroke"}, true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(&test - cases);
        FakeFirmware firmware(u"quiet video=efifb:list");
        const FakeDisplay display(modes, 1, 0);
        firmware.key_pressed = test.key_pressed;
        if (!test.keyboard)
            firmware.system_table.console_in = nullptr;
        test.fault.arm(firmware);
        record_after_boot(firmware);

        // Stall counts in microseconds, so this is the same 10 seconds. The comparison also rules
        // out a second stall.
        EXPECT_EQ(firmware.details_of("Stall"), test.stalls ? Texts{"10000000"} : Texts{});
        // Checked both ways: the error must be the last line when the stub stalls and must not be
        // when it waited for a key.
        EXPECT_EQ(said(firmware).back() == "ERROR: Unable to read key, continuing in 10 seconds",
                  test.stalls);
    }
}

} // namespace
