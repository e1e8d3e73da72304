// The formatter and the console.

#include "stub/console.h"
#include "stub/format.h"
#include "tests/host/support.h"

#include <random>

using namespace std::string_literals;

namespace {

std::string formatted(const char* format, ...)
{
    char buffer[128];
    va_list arguments;
    va_start(arguments, format);
    const uint32_t length = format_to_buffer_va(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    EXPECT_EQ(buffer[length], '\0');
    return {buffer, length};
}

TEST(Format, GivesEachConversionItsText)
{
    const std::pair<std::string, std::string> cases[] = {
        {formatted("%d;%i;%u", -5, 42, -1), "-5;42;4294967295"},
        {formatted("%5d;%-5d;%05d;%+d;% d;%+ d", 42, 42, 42, 42, 42, 42),
         "   42;42   ;00042;+42; 42;+42"},
        {formatted("%+05d;%-05d;% 05d;%0-5d", -42, -42, 42, 5), "-0042;-42  ; 0042;5    "},
        {formatted("%.0d;%+.0d;%.3d;%08.3d;%05.*d", 0, 0, 7, 7, -3, 7), ";+;007;     007;00007"},
        {formatted("%*d;%-*d;%*d", 5, 1, 5, 1, -5, 1), "    1;1    ;1    "},
        {formatted("%#x;%#.0x;%#08x;%#10.4X", 0, 0, 0xAB, 0xAB), "0x0;;0x0000ab;    0X00AB"},
        {formatted("%#o;%#.3o;%#.0o;%.0o;%+u;%#d", 8, 8, 0, 0, 1, 1), "010;010;0;;1;1"},
        {formatted("%p;%#p;%010p;%.0p", 0x1234, 0xAB, 0xAB, 0), "00001234;0x000000ab;00000000ab;"},
        {formatted("%lld;%llo", INT64_MIN, UINT64_MAX),
         "-9223372036854775808;1777777777777777777777"},
        {formatted("%hd;%hu;%hhd;%hhu;%lx", 0x18000, 0x18000, 0x80, 0x1FF, -1),
         "-32768;32768;-128;255;ffffffff"},
        {formatted("%s;%.3s;%5s;%.5s;%.6ls", "abcdef", "abcdef", "ab", nullptr, nullptr),
         "abcdef;abc;   ab;;(null)"},
        {formatted("%c;%lc;%lc;%.1lc;%-2c;", 0, 0, 0xD800, 0x20AC, 'x'), "\0;;\uFFFD;€;x ;"s},
        {formatted("%ls;%06ls;%ls", u"é€😀A", u"é", u"\xDE00!"), "é€😀A;    é;\uFFFD!"},
        {formatted("%.1ls;%.3ls;%.4ls", u"éA", u"😀", u"😀"), ";;😀"},
        {formatted("%.3ls;%.4ls", u"\xD83D!", u"\xD83D!"), ";\uFFFD!"},
        {formatted("100%%;%5%;after"), "100%;"},
        {formatted("a%qb"), "a"},
        {formatted("a%lhd", 1), "a"},
        {formatted("a%"), "a"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(text, expected);
}

TEST(Format, DecimalsAreExactWithoutDividing)
{
    std::mt19937_64 random(1);
    for (int i = 0; i < 20000; i++) {
        // Pieces that are all ones give the largest sums.
        const uint64_t value = (i % 2 != 0 ? random() : UINT64_MAX - i) >> i % 61;
        ASSERT_EQ(formatted("%llu", value), std::to_string(value));
    }
}

TEST(Format, SmallBufferIsTerminatedAndHoldsNoPartOfAConvertedCharacter)
{
    const auto stored = [](uint32_t size, const char* format, const void* text) {
        std::vector<char> buffer(size, '?');
        EXPECT_EQ(format_to_buffer(buffer.data(), size, format, text), 5U);
        return std::string(buffer.begin(), buffer.end());
    };
    EXPECT_EQ(stored(0, "%s", "abcde"), "");
    EXPECT_EQ(stored(4, "%s", "AB€"), "AB\xE2\0"s);
    EXPECT_EQ(stored(5, "%ls", u"AB€"), "AB\0?\0"s);
    EXPECT_EQ(stored(6, "%ls", u"AB€"), "AB€\0"s);
}

TEST(Console, TurnsUtf8IntoChunksOfUtf16)
{
    const std::string filler(125, 'x');
    const std::pair<std::string, std::vector<std::u16string>> cases[] = {
        {"", {}},
        {"A\nB\r\n", {u"A\r\nB\r\r\n"}},
        {"é€😀", {u"é€😀"}},
        {"\xC0\x80 \xE0\x80\x80 \xF0\x80\x80\x80", {u"\xC0\x80 \xE0\x80\x80 \xF0\x80\x80\x80"}},
        {"\xED\xA0\x80 \xF4\x90\x80\x80", {u"\xED\xA0\x80 \xF4\x90\x80\x80"}},
        {"\x80\xFF\xE2\x82", {u"\x80\xFF\xE2\x82"}},
        {filler + "y", {widen(filler) + u"y"}},
        {filler + "yz", {widen(filler) + u"y", u"z"}},
        {filler + "\nz", {widen(filler) + u"\r\n", u"z"}},
        {filler + "😀z", {widen(filler) + u"😀", u"z"}},
    };
    for (const auto& [text, writes] : cases) {
        const FakeFirmware firmware;
        console_write_utf8(text.c_str());
        EXPECT_EQ(firmware.console_writes, writes);
    }
}

TEST(Console, ShowsAMessageByItsLevelAndSaysWhenItIsCut)
{
    const std::string longest(255, 'x');
    const struct {
        int32_t threshold;
        std::string message;
        int32_t result;
        std::u16string shown;
    } cases[] = {
        {7, AT_INFO "info", 4, u"EFI stub: info"},
        {7, AT_DEBUG "debug", 0, u""},
        {10, AT_DEBUG "", 0, u"EFI stub: "},
        {4, AT_ERROR "error", 5, u"EFI stub: error"},
        {4, AT_WARNING "warning", 0, u""},
        {0, "plain", 5, u"plain"},
        {0, "\001cC\n", 2, u"C\r\n"},
        {0, "\0018A", 3, u"\0018A"},
        {7, longest, 255, widen(longest)},
        {7, longest + "y", -1, widen(longest) + u"[Message truncated]\r\n"},
    };
    for (const auto& test : cases) {
        const FakeFirmware firmware;
        stub_log_level = test.threshold;
        EXPECT_EQ(stub_log(test.message.c_str()), test.result) << test.message;

        std::u16string shown;
        for (const std::u16string& write : firmware.console_writes)
            shown += write;
        EXPECT_EQ(shown, test.shown);
    }
}

} // namespace
