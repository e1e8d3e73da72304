// The XZ decoder, its heap and its driver.

#include "tests/host/fake_head.h"
#include "tests/host/support.h"
#include "unpack/heap.h"
#include "unpack/unpack.h"

#include <fstream>
#include <random>

namespace {

Bytes noise(size_t size)
{
    std::mt19937 random(size);
    Bytes bytes(size);
    std::ranges::generate(bytes, random);
    return bytes;
}

// Compressible, with near and far repeats, and with calls for the ARM filter to convert.
Bytes code(size_t size)
{
    std::mt19937 random(size);
    Bytes bytes;
    while (bytes.size() < size) {
        const uint32_t choice = random() % 8;
        const uint32_t word = choice < 2 ? 0xEB000000 | random() >> 8 : 0xE1A00000 | random() % 64;
        if (choice == 7 && bytes.size() > 200) {
            const size_t from = random() % (bytes.size() - 200) & ~3U;
            for (size_t i = 0; i < 200; i++)
                bytes.push_back(bytes[from + i]);
        }
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(word >> shift);
    }
    bytes.resize(size);
    return bytes;
}

Bytes xz(const std::string& options, const Bytes& data)
{
    const std::string path = testing::TempDir() + "kelpo-xz-" + std::to_string(getpid());
    std::ofstream(path, std::ios::binary) << std::string(data.begin(), data.end());

    Bytes stream;
    FILE* pipe = popen(("xz " + options + " <" + path).c_str(), "r");
    for (int byte = fgetc(pipe); byte != EOF; byte = fgetc(pipe))
        stream.push_back(byte);
    EXPECT_EQ(pclose(pipe), 0) << options;
    unlink(path.c_str());
    return stream;
}

// LZMA2 chunks without the end marker. They begin with a new dictionary.
Bytes chunks(const Bytes& data, const std::string& options = "dict=64KiB")
{
    Bytes raw = xz("--format=raw --lzma2=" + options, data);
    raw.pop_back();
    return raw;
}

uint32_t crc(const Bytes& bytes)
{
    return lzma_crc32(bytes.data(), bytes.size(), 0);
}

Bytes number(uint64_t value)
{
    Bytes bytes(LZMA_VLI_BYTES_MAX);
    size_t size = 0;
    EXPECT_EQ(lzma_vli_encode(value, nullptr, bytes.data(), &size, bytes.size()), LZMA_OK);
    bytes.resize(size);
    return bytes;
}

Bytes padded(Bytes bytes, uint8_t padding = 0)
{
    bytes.resize((bytes.size() + 3) & ~3U, padding);
    return bytes;
}

// A stream of one block, in fields that a test can spoil. All its checksums come out right.
struct Stream {
    Bytes data = {'a', 'b', 'c', 'd', 'e'};
    Bytes flags = {0, 1};
    Bytes block_header = {0x00, 0x21, 1, 8};
    Bytes lzma2 = {1, 0, 4, 'a', 'b', 'c', 'd', 'e', 0};
    uint8_t block_padding = 0;
    Bytes record_count = {1};
    int unpadded_error = 0;
    int64_t unpacked_error = 0;
    uint32_t backward_error = 0;
    std::optional<Bytes> footer_flags = std::nullopt;

    [[nodiscard]] Bytes bytes() const
    {
        Bytes header = padded(join(uint8_t{0}, block_header));
        header[0] = header.size() / 4;
        const size_t unpadded = header.size() + 4 + lzma2.size() + 4;
        const Bytes index = padded(join(uint8_t{0}, record_count, number(unpadded + unpadded_error),
                                        number(data.size() + unpacked_error)));
        const auto backward = static_cast<uint32_t>(index.size() / 4 + backward_error);
        const Bytes footer = join(backward, footer_flags.value_or(flags));

        return join(Bytes{0xFD, '7', 'z', 'X', 'Z', 0}, flags, crc(flags), header, crc(header),
                    padded(lzma2, block_padding), crc(data), index, crc(index), crc(footer), footer,
                    'Y', 'Z');
    }
};

void expect_unpacks_to(const Bytes& stream, const Bytes& data)
{
    const Unpacked ours = unpack(stream, data.size());
    EXPECT_EQ(ours.error, "");
    EXPECT_TRUE(ours.bytes == data);

    const Opinion theirs = ask_liblzma(stream, data.size() + 1);
    EXPECT_TRUE(theirs.accepted && theirs.bytes == data);
}

TEST(Xz, UnpacksWhatXzPacks)
{
    // The noise is stored, which makes the encoder reset its state for the chunk behind it.
    const Bytes mixed = join(code(150'001), noise(200'000), code(90'002));
    const std::pair<std::string, Bytes> cases[] = {
        {"--check=crc32 --arm --lzma2=dict=32MiB", mixed},
        {"--check=none --lzma2=preset=0", mixed},
        {"--check=crc32 --block-size=100001 --arm --lzma2=lc=4,lp=0,pb=0", mixed},
        {"--check=none --block-size=65536 --threads=2 --lzma2=lc=0,lp=4,pb=4", mixed},
        {"--check=crc32 --arm --lzma2=lc=1,lp=2,pb=3,dict=4KiB", join(noise(70'000), code(9'999))},
        {"--check=crc32 -1", join(Bytes(5'000'000), code(100))},
        {"--check=crc32 --arm --lzma2", {0, 0, 0}},
        {"--check=crc32", {}},
    };
    for (const auto& [options, data] : cases) {
        SCOPED_TRACE(options);
        expect_unpacks_to(xz(options, data), data);
    }
}

TEST(Xz, DictionaryAndPropertiesMayChangeWithinABlock)
{
    const Bytes first = code(5001);
    const Bytes second = code(3002);
    Stream stream;
    stream.data = join(first, second, noise(101), first);
    stream.lzma2 = join(chunks(first), chunks(second, "lc=0,lp=2,pb=1"), chunks(noise(101)),
                        chunks(first, "lc=4,pb=4"), uint8_t{0});
    expect_unpacks_to(stream.bytes(), stream.data);
}

TEST(Xz, OneBadFieldGivesItsText)
{
    const Bytes text = code(400);
    const auto coded = [&](const std::function<void(Bytes&)>& spoil) {
        Stream stream{.data = text, .lzma2 = chunks(text)};
        spoil(stream.lzma2);
        stream.lzma2.push_back(0);
        return stream;
    };
    const auto raw = [](Bytes lzma2) { return Stream{.lzma2 = std::move(lzma2)}; };

    const std::pair<Stream, std::string> cases[] = {
        {{}, ""},
        {{.block_header = {0xC1, 9, 5, 0x07, 0, 0x21, 1, 39}}, ""},
        {raw({1, 0, 1, 'a', 'b', 2, 0, 2, 'c', 'd', 'e', 0}), ""},
        {coded([](Bytes&) {}), ""},

        {{.flags = {0, 4}}, unsupported},
        {{.flags = {1, 1}}, unsupported},
        {{.block_header = {0x01, 0x04, 0, 0x21, 1, 8}}, unsupported},
        {{.block_header = {0x01, 0x07, 4, 0, 1, 0, 0, 0x21, 1, 8}}, unsupported},
        {{.block_header = {0x02, 0x07, 0, 0x07, 0, 0x21, 1, 8}}, unsupported},
        {{.block_header = {0x04, 0x21, 1, 8}}, unsupported},
        {{.block_header = {0x00, 0x21, 1, 40}}, unsupported},
        {{.block_header = {0x00, 0x21, 1, 8, 0, 1}}, unsupported},

        {{.block_header = {0x00, 0x21, 1}}, corrupt},
        {{.block_header = {0x40, 8, 0x21, 1, 8}}, corrupt},
        {{.block_header = {0x80, 6, 0x21, 1, 8}}, corrupt},
        {{.block_header = {0x80, 0x85, 0x00, 0x21, 1, 8}}, corrupt},
        {{.data = {'a', 'b', 'c', 'd', 'X'}}, corrupt},
        {{.block_padding = 1}, corrupt},
        {{.record_count = {2}}, corrupt},
        {{.unpadded_error = 1}, corrupt},
        {{.unpacked_error = -1}, corrupt},
        {{.unpacked_error = int64_t{1} << 32}, corrupt},
        {{.backward_error = 1}, corrupt},
        {{.footer_flags = Bytes{0, 0}}, corrupt},
        {raw({2, 0, 4, 'a', 'b', 'c', 'd', 'e', 0}), corrupt},
        {raw({1, 0, 1, 'a', 'b', 3, 0, 2, 'c', 'd', 'e', 0}), corrupt},
        {coded([](Bytes& chunk) { chunk[0] = 0xC0; }), corrupt},
        {coded([](Bytes& chunk) { chunk[5] = 5; }), corrupt},   // lc + lp above 4
        {coded([](Bytes& chunk) { chunk[5] = 228; }), corrupt}, // pb above 4
        {coded([](Bytes& chunk) { chunk[4]++, chunk.push_back(0); }), corrupt},
        {coded([](Bytes& chunk) { chunk[4]--, chunk.pop_back(); }), corrupt},
        {coded([](Bytes& chunk) { chunk.back() ^= 1; }), corrupt},
    };
    for (const auto& [stream, error] : cases) {
        SCOPED_TRACE(testing::PrintToString(stream.bytes()));
        EXPECT_EQ(unpack(stream.bytes(), stream.data.size()).error, error);
        if (error == corrupt) {
            EXPECT_FALSE(ask_liblzma(stream.bytes(), 1000).accepted);
        }
    }
}

TEST(Xz, NewDictionaryNeedsNewProperties)
{
    // Zeros decode alike behind a stored zero and behind nothing.
    const Bytes zeros(100);
    const Bytes first = chunks(zeros, "pb=0");
    Bytes without_properties = first;
    without_properties[0] = 0xA0;
    without_properties.erase(without_properties.begin() + 5);

    Stream stream = {.data = Bytes(201)};
    stream.lzma2 = join(first, Bytes{2, 0, 0, 0}, without_properties, uint8_t{0});
    expect_unpacks_to(stream.bytes(), stream.data);

    stream.lzma2[first.size()] = 1;
    EXPECT_EQ(unpack(stream.bytes(), 201).error, corrupt);
}

TEST(Xz, IndexMustListTheBlocksInOrder)
{
    // The index is its indicator, the count, two records of two bytes, padding and its CRC.
    Bytes stream = xz("--check=crc32 --block-size=10", noise(15));
    const auto index = stream.end() - 24;
    ASSERT_EQ(Bytes(index, index + 2), Bytes({0, 2}));

    std::swap_ranges(index + 2, index + 4, index + 4);
    std::ranges::copy(join(crc(Bytes(index, index + 8))), index + 8);
    EXPECT_EQ(unpack(stream, 15).error, corrupt);
}

TEST(Xz, AnyCutAndAnyChangedByteIsNoticed)
{
    const Bytes data = code(600);
    const Bytes stream = xz("--check=crc32 --block-size=300 --arm --lzma2", data);
    for (size_t at = 0; at < stream.size(); at++) {
        Bytes changed = stream;
        changed[at] ^= 1 << at % 8;
        EXPECT_EQ(unpack(changed, data.size()).error, at < 6 ? wrong_magic : corrupt) << at;

        changed = stream;
        changed.resize(at);
        EXPECT_EQ(unpack(changed, data.size()).error, corrupt) << at;
    }
}

TEST(Xz, NothingIsWrittenPastTheSizeWord)
{
    for (const Bytes& data : {code(3000), noise(3000)})
        EXPECT_EQ(unpack(xz("--check=none", data), data.size() - 1).error, corrupt);
}

TEST(Xz, SmallHeapIsReported)
{
    EXPECT_EQ(unpack(Stream().bytes(), 5, 28000).error, "XZ decompressor ran out of memory");
}

TEST(Heap, HandsOutAlignedBlocksAndIsFreeAgainWithTheLast)
{
    UnpackGlobals& globals = prepare_unpacker();
    const auto allocate = [](int32_t size) {
        return reinterpret_cast<uintptr_t>(heap_alloc(size));
    };
    globals.heap_start = 0x1002;
    globals.heap_end = 0x2000;

    EXPECT_EQ(allocate(-1), 0U);
    EXPECT_EQ(allocate(5), 0x1004U);
    EXPECT_EQ(allocate(0), 0x100CU);
    heap_release(nullptr);
    EXPECT_EQ(allocate(0xFF4), 0U) << "it would end at the heap's end";
    heap_release(nullptr);
    EXPECT_EQ(allocate(0xFFB), 0x1004U);

    globals.heap_end = 0;
    EXPECT_EQ(allocate(INT32_MAX), 0x2000U);
}

TEST(DriverDeathTest, HaltsEvenWhenTheCallbackReturns)
{
    const Bytes payload = payload_of(Bytes(32), 0);
    Bytes heap(0x10000);
    const auto start = reinterpret_cast<uintptr_t>(heap.data());
    prepare_unpacker(payload, [](const char*) {});
    EXPECT_DEATH(unpack_payload(nullptr, start, start + heap.size(), 0),
                 "decompressor returned an error");
}

} // namespace
