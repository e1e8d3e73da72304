/*
 * All reads go through bytes(), which alone moves the cursor, and byte() turns its failure into
 * zeros.
 */
#include "unpack/xz/reader.h"

namespace xz {

const uint8_t* Reader::bytes(size_t count)
{
    const uint8_t* first = next_;
    if (count <= remaining())
        next_ += count;
    else
        ok_ = false;
    return first;
}

uint8_t Reader::byte()
{
    const uint8_t* field = bytes(1);
    return ok_ ? *field : 0;
}

uint32_t Reader::be16()
{
    // Read in its own statement because the operands of | are evaluated in no fixed order.
    const uint32_t high = byte();
    return high << 8 | byte();
}

uint32_t Reader::le32()
{
    uint32_t value = 0;
    for (int shift = 0; shift < 32; shift += 8)
        value |= uint32_t{byte()} << shift;
    return value;
}

uint32_t Reader::number()
{
    constexpr uint8_t more_follows = 0x80;

    uint32_t value = 0;
    for (int shift = 0; shift < 32; shift += 7) {
        const uint8_t group = byte();
        // A zero group after the first means a needlessly long encoding. At shift 28 the limit is
        // 15, which also rules out a sixth byte.
        if ((group == 0 && shift != 0) || group > UINT32_MAX >> shift)
            break;
        value |= (group & 0x7FU) << shift;
        if ((group & more_follows) == 0)
            return value;
    }
    ok_ = false;
    return 0;
}

} // namespace xz
