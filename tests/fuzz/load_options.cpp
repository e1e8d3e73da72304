// Load options, in a block of just their size, through all three of their readers.

#include "stub/command_line.h"
#include "stub/files.h"
#include "stub/memory.h"
#include "stub/options.h"
#include "tests/host/fake_devices.h"

#include <algorithm>
#include <clocale>
#include <cstdlib>

namespace {

bool is_utf8(const char* text)
{
    // The locale is set once for the process. If it is missing, the answer is false for any text,
    // so the check fails instead of passing unjudged.
    static const bool judge_found = setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
    return judge_found && mbstowcs(nullptr, text, 0) != static_cast<size_t>(-1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FakeFirmware firmware;
    firmware.set_load_options(data, size);

    // The size has to leave room for the terminating zero, hence the strict comparison below.
    int32_t line_size = 0;
    const Pool<char> block(load_options_to_utf8(&firmware.image, &line_size));
    const std::string line = block.get();
    require(line.size() < static_cast<size_t>(line_size) && line_size <= 1024 &&
                line.find('\n') == std::string::npos && is_utf8(line.c_str()),
            "a malformed command line");

    // The string was taken before the parsing, so a parser that cut up the block in place would
    // show here.
    require(!failed(parse_stub_options(block.get())) && line == block.get(),
            "the options were not parsed from a copy");

    // The files hold nothing but 'p', so the count below works whichever of them the options name.
    const FakeVolume volume({{u"", {}}, {u"t", {"p"}}, {u"d\\p", {std::string(3000, 'p')}}});
    Pages files;
    ignore(load_files_named_by_option(&firmware.image, u"dtb=", 8, UINT32_MAX, UINT32_MAX,
                                      &files.address, &files.size));
    require(std::count(at_address(files.address), at_address(files.address + files.size), 'p') ==
                files.size,
            "the block holds something beside the files");
    return 0;
}
