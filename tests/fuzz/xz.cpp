// The XZ decoder against liblzma: the same verdict, and the same bytes.
//
// A mutation would seldom get past the checksums, so they are repaired first. An input's first byte
// says whether the index and the footer are made anew as well; the rest is the stream.

#include "lib/bytes.h"
#include "tests/host/fake_firmware.h"
#include "tests/host/fake_head.h"

#include <algorithm>
#include <span>
#include <stdexcept>

namespace {

constexpr uint32_t output_room = 0x10000;
constexpr uint8_t dictionary_of_64_kb = 8;

struct Block {
    size_t unpadded_size;
    size_t unpacked_size;
    size_t check_offset;
};

// Walks a stream by its size fields and mends what it passes. Throws where the stream runs out.
class Repair {
public:
    explicit Repair(Bytes& stream) : stream_(stream) {}

    void run(bool new_index)
    {
        seal(6, 8, 8);
        has_crc_ = stream_.at(7) == 1;
        uses_other_options = stream_.at(7) > 1;

        for (at_ = 12; stream_.at(at_) != 0;)
            pass_block();
        if (new_index)
            write_index_and_footer();
        seal_index_and_footer();
        seal_blocks();
    }

    // Whether the stream asks for something that only liblzma offers.
    bool uses_other_options = false;

private:
    void store(size_t offset, uint32_t word)
    {
        for (int byte = 3; byte >= 0; byte--)
            stream_.at(offset + byte) = word >> 8 * byte;
    }

    void seal(size_t start, size_t end, size_t crc_offset)
    {
        stream_.at(end - 1);
        store(crc_offset, lzma_crc32(&stream_[start], end - start, 0));
    }

    size_t take_be16()
    {
        at_ += 2;
        return stream_.at(at_ - 2) << 8 | stream_.at(at_ - 1);
    }

    void skip_number()
    {
        while (stream_.at(at_++) >= 0x80)
            continue;
    }

    void pass_block_header()
    {
        const size_t start = at_;
        const size_t end = start + 4 * size_t{stream_.at(at_++)};
        const uint8_t flags = stream_.at(at_++);
        for (const uint8_t size_flag : {0x40, 0x80}) {
            if ((flags & size_flag) != 0)
                skip_number();
        }
        uses_other_options |= (flags & 3) > 1 || ((flags & 1) != 0 && take_be16() != 0x0700);

        // Only liblzma holds a stream to the dictionary size that it declares.
        uses_other_options |= take_be16() != 0x2101 || stream_.at(at_) > 39;
        if (!uses_other_options && at_ < end)
            stream_[at_] = dictionary_of_64_kb;

        seal(start, end, end);
        at_ = end + 4;
    }

    void pass_block()
    {
        const size_t start = at_;
        pass_block_header();

        size_t unpacked_size = 0;
        while (const uint8_t control = stream_.at(at_++)) {
            size_t size = take_be16() + 1;
            unpacked_size += size;
            if (control >= 0x80) {
                unpacked_size += (control & 0x1F) << 16;
                size = take_be16() + (control >= 0xC0 ? 2 : 1);
            }
            at_ += size;
        }

        const size_t check_size = has_crc_ ? 4 : 0;
        blocks_.push_back({at_ - start + check_size, unpacked_size, align_up(at_, 4)});
        at_ = align_up(at_, 4) + check_size;
    }

    void append_number(size_t value)
    {
        for (; value >= 0x80; value >>= 7)
            stream_.push_back(value | 0x80);
        stream_.push_back(value);
    }

    void write_index_and_footer()
    {
        stream_.resize(at_ + 1);
        append_number(blocks_.size());
        for (const Block& block : blocks_) {
            append_number(block.unpadded_size);
            append_number(block.unpacked_size);
        }

        const size_t end = align_up(stream_.size(), 4);
        stream_.resize(end + 12);
        store(end + 8, (end - at_) / 4);
        stream_.insert(stream_.end(), {stream_[6], stream_[7], 'Y', 'Z'});
    }

    void seal_index_and_footer()
    {
        const size_t start = at_++;
        for (size_t numbers = 1 + 2 * blocks_.size(); numbers != 0; numbers--)
            skip_number();

        const size_t end = align_up(at_, 4);
        seal(start, end, end);
        seal(end + 8, end + 14, end + 4);
    }

    void seal_blocks()
    {
        if (!has_crc_)
            return;
        const Bytes output = ask_liblzma(stream_, output_room, LZMA_IGNORE_CHECK).bytes;
        std::span rest(output);
        for (const Block& block : blocks_) {
            const size_t size = std::min(block.unpacked_size, rest.size());
            store(block.check_offset, lzma_crc32(rest.data(), size, 0));
            rest = rest.subspan(size);
        }
    }

    Bytes& stream_;
    size_t at_ = 0;
    bool has_crc_ = false;
    std::vector<Block> blocks_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;

    Bytes stream(data + 1, data + size);
    Repair repair(stream);
    try {
        repair.run(data[0] % 2 != 0);
    } catch (const std::out_of_range&) {
        // A stream that is cut short is worth trying too.
    }

    // The decoder may read on into the size word, so liblzma gets to see that as well.
    const Opinion theirs = ask_liblzma(payload_of(stream, output_room), output_room);
    Unpacked ours = unpack(stream, output_room);
    if (ours.error.empty()) {
        require(theirs.accepted, "only liblzma refuses the stream");
        Bytes expected = theirs.bytes;
        expected.resize(output_room);
        require(ours.bytes == expected, "the outputs differ");
    } else if (theirs.accepted) {
        require(repair.uses_other_options && ours.error == unsupported,
                "only liblzma accepts the stream");
    }
    return 0;
}
