// LZMA2: a run of chunks, each stored or LZMA-coded. The LZMA SDK decodes the coded ones.
#pragma once

#include "unpack/xz/decoder.h"
#include "unpack/xz/reader.h"

#include <LzmaDec.h>
#include <span>

namespace xz {

// LZMA2 limits lc + lp, and with that the size of the probability model.
constexpr unsigned max_literal_context_bits = 4;
constexpr size_t max_probabilities = 1846 + (768 << max_literal_context_bits);

struct Lzma2State {
    CLzmaDec lzma;
    CLzmaProb probabilities[max_probabilities];
};

// Decodes one block's chunks, up to and including their end marker, to the start of `output`,
// which shrinks to what was written.
[[nodiscard]] xz_ret decode_lzma2(Lzma2State& state, Reader& input, std::span<uint8_t>& output);

} // namespace xz
