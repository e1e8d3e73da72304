// The .xz format's ARM branch-conversion filter.
#pragma once

#include <span>
#include <stdint.h>

namespace xz {

// The encoder made the target of every BL absolute, so that calls of one routine look alike.
// This makes them relative again. The block may lie at any address.
void undo_arm_filter(std::span<uint8_t> block);

} // namespace xz
