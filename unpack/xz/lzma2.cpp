#include "unpack/xz/lzma2.h"

#include <string.h>

// The SDK exports this for LZMA2's resets, but leaves it out of its header.
extern "C" void LzmaDec_InitDicAndState(CLzmaDec* lzma, Bool dictionary, Bool state);

namespace xz {
namespace {

// A chunk's first byte. From `coded` upwards, each range resets more than the one before, and
// the low five bits belong to the unpacked size.
namespace control {
constexpr uint8_t end = 0x00;
constexpr uint8_t stored_new_dictionary = 0x01;
constexpr uint8_t stored = 0x02;
constexpr uint8_t coded = 0x80;
constexpr uint8_t coded_new_state = 0xA0;
constexpr uint8_t coded_new_properties = 0xC0;
constexpr uint8_t coded_new_dictionary = 0xE0;
constexpr uint8_t size_bits = 0x1F;
} // namespace control

// The byte is (pb * 5 + lp) * 9 + lc. The unpacker does without the division routines.
bool set_properties(CLzmaProps& properties, unsigned byte)
{
    for (properties.pb = 0; byte >= 5 * 9; byte -= 5 * 9)
        properties.pb++;
    for (properties.lp = 0; byte >= 9; byte -= 9)
        properties.lp++;
    properties.lc = byte;
    return properties.pb <= 4 && properties.lc + properties.lp <= max_literal_context_bits;
}

xz_ret copy_stored_chunk(CLzmaDec& lzma, Reader& input)
{
    const size_t size = input.be16() + 1;
    const uint8_t* data = input.bytes(size);
    if (!input.ok())
        return XZ_DATA_ERROR;
    if (size > lzma.dicBufSize - lzma.dicPos)
        return XZ_BUF_ERROR;

    memcpy(lzma.dic + lzma.dicPos, data, size);
    lzma.dicPos += size;
    lzma.processedPos += size;
    return XZ_OK;
}

xz_ret decode_coded_chunk(CLzmaDec& lzma, Reader& input, uint8_t first_byte)
{
    const size_t unpacked_size = ((first_byte & control::size_bits) << 16) + input.be16() + 1;
    const size_t packed_size = input.be16() + 1;
    if (first_byte >= control::coded_new_properties && !set_properties(lzma.prop, input.byte()))
        return XZ_DATA_ERROR;
    const uint8_t* data = input.bytes(packed_size);
    if (!input.ok())
        return XZ_DATA_ERROR;
    if (unpacked_size > lzma.dicBufSize - lzma.dicPos)
        return XZ_BUF_ERROR;

    // Every chunk restarts the range decoder, even one that keeps the state.
    LzmaDec_InitDicAndState(&lzma, False, first_byte >= control::coded_new_state ? True : False);

    SizeT consumed = packed_size;
    ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
    const SRes result = LzmaDec_DecodeToDic(&lzma, lzma.dicPos + unpacked_size, data, &consumed,
                                            LZMA_FINISH_ANY, &status);

    // Input and output must run out together, and LZMA's own end marker has no place here.
    const bool exact = result == SZ_OK && consumed == packed_size &&
                       status == LZMA_STATUS_MAYBE_FINISHED_WITHOUT_MARK;
    return exact ? XZ_OK : XZ_DATA_ERROR;
}

} // namespace

xz_ret decode_lzma2(Lzma2State& state, Reader& input, std::span<uint8_t>& output)
{
    CLzmaDec& lzma = state.lzma;
    lzma = {};
    lzma.probs = state.probabilities;
    lzma.dic = output.data();
    lzma.dicBufSize = output.size();
    // All output since the last reset is at hand, whatever dictionary size the block declares.
    lzma.prop.dicSize = UINT32_MAX;

    bool have_dictionary = false;
    bool have_properties = false;
    for (uint8_t first_byte = input.byte(); first_byte != control::end; first_byte = input.byte()) {
        if (first_byte == control::stored_new_dictionary ||
            first_byte >= control::coded_new_dictionary) {
            LzmaDec_InitDicAndState(&lzma, True, True);
            have_dictionary = true;
            have_properties = false;
        }
        if (first_byte >= control::coded_new_properties)
            have_properties = true;

        xz_ret result = XZ_DATA_ERROR;
        if (first_byte <= control::stored && have_dictionary)
            result = copy_stored_chunk(lzma, input);
        else if (first_byte >= control::coded && have_dictionary && have_properties)
            result = decode_coded_chunk(lzma, input, first_byte);
        if (result != XZ_OK)
            return result;
    }

    output = output.first(lzma.dicPos);
    return input.ok() ? XZ_OK : XZ_DATA_ERROR;
}

} // namespace xz
