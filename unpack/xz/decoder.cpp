// The container, after "The .xz File Format" 1.1.0: stream header, blocks, index and footer.

#include "unpack/xz/decoder.h"

#include "unpack/heap.h"
#include "unpack/xz/arm_filter.h"
#include "unpack/xz/crc32.h"
#include "unpack/xz/lzma2.h"

#include <string.h>

struct xz_dec {
    xz::Lzma2State lzma2;
};

static_assert(sizeof(xz_dec) <= 29720, "the decoder would outgrow its share of the heap");

namespace xz {
namespace {

constexpr uint8_t header_magic[] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
constexpr uint32_t footer_magic = 'Y' << 8 | 'Z';
constexpr size_t stream_header_size = 12;
constexpr size_t crc_size = 4;
constexpr uint8_t index_indicator = 0x00;

// The two stream-flag bytes, read as one big-endian number; the first is reserved.
enum class Check : uint32_t {
    None = 0,
    Crc32 = 1,
};

namespace block_flags {
constexpr uint8_t two_filters = 0x01;
constexpr uint8_t unsupported = 0x3E; // more filters than that, and the reserved bits
constexpr uint8_t packed_size = 0x40;
constexpr uint8_t unpacked_size = 0x80;
} // namespace block_flags

constexpr uint8_t filter_arm = 0x07;
constexpr uint8_t filter_lzma2 = 0x21;
constexpr uint8_t max_dictionary_property = 39;

struct BlockHeader {
    uint8_t flags;
    uint32_t packed_size; // this and the next only with their flags
    uint32_t unpacked_size;

    [[nodiscard]] bool has(uint8_t flag) const { return (flags & flag) != 0; }
};

// A list of blocks in constant space: one is kept of the blocks that were decoded and one of the
// records in the index, and the two must agree.
struct BlockTally {
    uint32_t count = 0;
    uint32_t unpadded_size = 0;
    uint32_t unpacked_size = 0;
    uint32_t crc = 0; // over each pair of sizes, which makes their order count

    void add(uint32_t unpadded, uint32_t unpacked)
    {
        const uint32_t record[] = {unpadded, unpacked};
        count++;
        unpadded_size += unpadded;
        unpacked_size += unpacked;
        crc = crc32(record, sizeof record, crc);
    }
};

// Zero bytes fill blocks and the index up to a multiple of four.
bool read_padding(Reader& input, const uint8_t* start)
{
    for (size_t size = input.read_since(start); size % 4 != 0; size++) {
        if (input.byte() != 0)
            return false;
    }
    return input.ok();
}

// Reads the CRC that covers the input from `start` up to itself.
bool read_crc_since(Reader& input, const uint8_t* start)
{
    const uint32_t crc = crc32(start, input.read_since(start));
    return input.le32() == crc && input.ok();
}

xz_ret read_stream_header(Reader& input, Check& check)
{
    if (input.remaining() < stream_header_size)
        return XZ_DATA_ERROR;
    if (memcmp(input.bytes(sizeof header_magic), header_magic, sizeof header_magic) != 0)
        return XZ_FORMAT_ERROR;

    const uint8_t* flags = input.position();
    check = Check{input.be16()};
    if (!read_crc_since(input, flags))
        return XZ_DATA_ERROR;
    return check == Check::None || check == Check::Crc32 ? XZ_OK : XZ_OPTIONS_ERROR;
}

bool read_filter(Reader& fields, uint8_t id, uint8_t properties_size)
{
    return fields.byte() == id && fields.byte() == properties_size;
}

xz_ret read_block_header(Reader& input, BlockHeader& header)
{
    // The first byte counts the words in front of the CRC, itself included.
    const uint8_t* start = input.position();
    const size_t size = size_t{*start} * 4;
    input.bytes(size);
    if (!read_crc_since(input, start))
        return XZ_DATA_ERROR;

    Reader fields(start + 1, size - 1);
    header.flags = fields.byte();
    if (header.has(block_flags::unsupported))
        return XZ_OPTIONS_ERROR;
    header.packed_size = header.has(block_flags::packed_size) ? fields.number() : 0;
    header.unpacked_size = header.has(block_flags::unpacked_size) ? fields.number() : 0;

    const bool supported =
        (!header.has(block_flags::two_filters) || read_filter(fields, filter_arm, 0)) &&
        read_filter(fields, filter_lzma2, 1) && fields.byte() <= max_dictionary_property;
    if (!fields.ok())
        return XZ_DATA_ERROR;
    if (!supported)
        return XZ_OPTIONS_ERROR;

    // The format keeps the padding for later extensions, so anything in it is an unknown option.
    while (fields.remaining() != 0) {
        if (fields.byte() != 0)
            return XZ_OPTIONS_ERROR;
    }
    return XZ_OK;
}

// Decodes one block to the start of `room`, which then begins behind it.
xz_ret decode_block(Lzma2State& state, Reader& input, Check check, std::span<uint8_t>& room,
                    BlockTally& blocks)
{
    const uint8_t* start = input.position();
    BlockHeader header;
    if (const xz_ret result = read_block_header(input, header); result != XZ_OK)
        return result;

    const uint8_t* packed_start = input.position();
    std::span<uint8_t> data = room;
    if (const xz_ret result = decode_lzma2(state, input, data); result != XZ_OK)
        return result;
    room = room.subspan(data.size());

    const size_t packed_size = input.read_since(packed_start);
    if ((header.has(block_flags::packed_size) && header.packed_size != packed_size) ||
        (header.has(block_flags::unpacked_size) && header.unpacked_size != data.size()))
        return XZ_DATA_ERROR;
    blocks.add(input.read_since(start) + (check == Check::Crc32 ? crc_size : 0), data.size());

    // Only now: until here the filtered bytes were the dictionary.
    if (header.has(block_flags::two_filters))
        undo_arm_filter(data);

    if (!read_padding(input, start) ||
        (check == Check::Crc32 && input.le32() != crc32(data.data(), data.size())))
        return XZ_DATA_ERROR;
    return input.ok() ? XZ_OK : XZ_DATA_ERROR;
}

bool read_index(Reader& input, const BlockTally& blocks)
{
    const uint8_t* start = input.position();
    if (input.byte() != index_indicator || input.number() != blocks.count)
        return false;

    BlockTally records;
    while (records.count < blocks.count) {
        const uint32_t unpadded_size = input.number();
        records.add(unpadded_size, input.number());
    }
    return memcmp(&records, &blocks, sizeof blocks) == 0 && read_padding(input, start) &&
           read_crc_since(input, start);
}

bool read_footer(Reader& input, size_t index_size, Check check)
{
    const uint32_t crc = input.le32();
    const uint8_t* start = input.position();
    return input.le32() == index_size / 4 - 1 && Check{input.be16()} == check &&
           crc32(start, input.read_since(start)) == crc && input.be16() == footer_magic;
}

xz_ret decode_stream(Lzma2State& state, Reader& input, std::span<uint8_t>& room)
{
    Check check = Check::None;
    if (const xz_ret result = read_stream_header(input, check); result != XZ_OK)
        return result;

    BlockTally blocks;
    while (input.remaining() != 0 && *input.position() != index_indicator) {
        if (const xz_ret result = decode_block(state, input, check, room, blocks); result != XZ_OK)
            return result;
    }

    const uint8_t* index = input.position();
    const bool intact =
        read_index(input, blocks) && read_footer(input, input.read_since(index), check);
    return intact ? XZ_STREAM_END : XZ_DATA_ERROR;
}

} // namespace
} // namespace xz

xz_dec* xz_dec_init(xz_mode /*mode*/, uint32_t /*dictionary_limit*/)
{
    return static_cast<xz_dec*>(heap_alloc(sizeof(xz_dec)));
}

xz_ret xz_dec_run(xz_dec* state, xz_buf* buffers)
{
    xz::Reader input(buffers->in + buffers->in_pos, buffers->in_size - buffers->in_pos);
    std::span<uint8_t> room(buffers->out + buffers->out_pos, buffers->out_size - buffers->out_pos);

    const xz_ret result = xz::decode_stream(state->lzma2, input, room);
    if (result == XZ_STREAM_END) {
        buffers->in_pos = buffers->in_size - input.remaining();
        buffers->out_pos = buffers->out_size - room.size();
    }
    return result;
}

void xz_dec_end(xz_dec* state)
{
    heap_release(state);
}
