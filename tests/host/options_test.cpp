// From the load options to the command line and the settings.

#include "stub/command_line.h"
#include "stub/options.h"
#include "tests/host/support.h"

using namespace std::string_literals;

namespace {

std::string command_line_of(const FakeFirmware& firmware)
{
    int32_t size = 0;
    const Pool<char> line(load_options_to_utf8(&firmware.image, &size));
    EXPECT_EQ(firmware.pool_sizes.at(line.get()), static_cast<uint32_t>(size));
    return line.get();
}

// The fake keeps nothing behind the options, so each case also shows that none is read.
TEST(CommandLine, IsTheFirstLineAsUtf8)
{
    const std::pair<std::u16string, std::string> cases[] = {
        {u"", ""},
        {u"no terminator", "no terminator"},
        {u"one\r\ntwo", "one\r"},
        {u"one\0two"s, "one"},
        {u"é€😀", "é€😀"},
        {u"\xDE00!\xD83D!", "\uFFFD!\uFFFD!"},
        {u"last \xD83D", "last "},
        {u"last \xD83D\n", "last "},
        {std::u16string(1023, 'x'), std::string(1023, 'x')},
    };
    for (const auto& [options, expected] : cases) {
        const FakeFirmware firmware(options);
        EXPECT_EQ(command_line_of(firmware), expected);
        EXPECT_THAT(firmware.messages(), IsEmpty());
    }
}

TEST(CommandLine, IgnoresAnOddByteAndTheSizeOfNullOptions)
{
    FakeFirmware firmware;
    firmware.image.load_options_size = 100;
    EXPECT_EQ(command_line_of(firmware), "");

    firmware.set_load_options(u"abc", 5);
    EXPECT_EQ(command_line_of(firmware), "ab");
}

TEST(CommandLine, TooLongIsCutAtTheLastBlankOutsideQuotes)
{
    const std::u16string word(1019, 'x');
    const std::pair<std::u16string, size_t> cases[] = {
        {u"a " + word + u"\tbc", 1021},  {u"a " + word + u"bc d", 1023},
        {u"a " + word + u"bcd e", 1},    {u"a " + word + u" €", 1021},
        {u"a \"b c " + word + u"\"", 1}, {u"a\u00A0" + word + u"bcd", 0},
    };
    for (const auto& [options, length] : cases) {
        const FakeFirmware firmware(options);
        EXPECT_EQ(widen(command_line_of(firmware)), options.substr(0, length));
        EXPECT_THAT(firmware.messages(),
                    ElementsAre("ERROR: Command line is too long: truncated to " +
                                std::to_string(length) + " bytes"));
    }
}

TEST(Options, ParameterLosesOnlyItsOuterQuotes)
{
    const std::pair<std::string, std::string> cases[] = {
        {"name  next", "name|(none)|next"},
        {"name=a=b", "name|a=b|"},
        {"=name=", "=name||"},
        {R"(name="a b" next)", "name|a b|next"},
        {R"("a b=c d" next)", "a b|c d|next"},
        {R"(name=a"b c" next)", R"(name|a"b c"|next)"},
        {R"(name="a b next)", "name|a b next|"},
        {R"(")", "|(none)|"},
        {"caf\xC3\xA0next", "caf\xC3|(none)|next"},
    };
    for (auto [text, expected] : cases) {
        const char* name = nullptr;
        const char* value = nullptr;
        const char* rest = split_next_parameter(text.data(), &name, &value);
        EXPECT_EQ(name + "|"s + (value != nullptr ? value : "(none)") + "|" + rest, expected);
    }
}

TEST(Options, AreAppliedInOrderUpToTwoDashes)
{
    // The log level, and the flags for noinitrd, novamap and the PCI stop.
    using Settings = std::tuple<int32_t, bool, bool, bool>;
    const std::pair<std::string, Settings> cases[] = {
        {" \t nokaslr efi video Quiet quieter", {7, false, false, false}},
        {"quiet=0 noinitrd", {4, true, false, false}},
        {"quiet efi=debug", {10, false, false, false}},
        {"efi=debug quiet", {4, false, false, false}},
        {R"(noinitrd "--" quiet)", {7, true, false, false}},
        {"--=1 quiet", {4, false, false, false}},
        {R"(efi="novamap,debug")", {10, false, true, false}},
        {"efi=novamapx,xdebug", {7, false, false, false}},
        {"efi=novamap debug efi", {7, false, true, false}},
        {"efi=novamap,disable_early_pci_dma efi=", {7, false, false, true}},
        {"efi=no_disable_early_pci_dma,disable_early_pci_dma", {7, false, false, false}},
        {std::string(1018, ' ') + "quieter", {4, false, false, false}},
    };
    for (const auto& [line, expected] : cases) {
        const FakeFirmware firmware;
        EXPECT_EQ(parse_stub_options(line.c_str()), Status::Success);
        EXPECT_EQ(Settings(stub_log_level, opt_noinitrd, opt_novamap, opt_disable_early_pci_dma),
                  expected)
            << line;
    }
}

TEST(Options, VideoFillsTheFramebufferRequest)
{
    // Kind, mode or width, height, pixel format, depth.
    using Request = std::tuple<int, uint32_t, uint32_t, int32_t, int>;
    const std::pair<std::string, Request> cases[] = {
        {"efifb", {}},
        {"other:auto", {}},
        {"efifb:1024x768-rgb32,1024X768,1024x,640x480-,mode=08,automatic", {}},
        {"efifb:1024x768", {2, 1024, 768, -1, 0}},
        {"efifb:junk,1024x768-bgr", {2, 1024, 768, 1, 0}},
        {"efifb:8x6-16,08x06-rgb", {2, 8, 6, 0, 0}},
        {"efifb:1024x768-288", {2, 1024, 768, -1, 32}},
        {"efifb:1024x768,mode=3", {1, 3, 768, -1, 0}},
        {"efifb:mode=0x1f", {1, 31, 0, 0, 0}},
        {"efifb:mode=010", {1, 8, 0, 0, 0}},
        {"efifb:mode=", {1, 0, 0, 0, 0}},
        {"efifb:list,auto", {3, 0, 0, 0, 0}},
        {"efifb:auto,list,", {4, 0, 0, 0, 0}},
    };
    for (const auto& [value, expected] : cases) {
        const FakeFirmware firmware;
        EXPECT_EQ(parse_stub_options(("video=" + value).c_str()), Status::Success);

        const auto [kind, width, height, format, depth] = framebuffer_request;
        EXPECT_EQ(Request(static_cast<int>(kind), width, height, format, depth), expected) << value;
    }
}

} // namespace
