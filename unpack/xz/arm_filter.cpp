/*
 * Rewrites each unconditional BL in place, subtracting its own word index plus two from the stored
 * 24-bit target.
 */
#include "unpack/xz/arm_filter.h"

void xz::undo_arm_filter(std::span<uint8_t> block)
{
    constexpr uint8_t unconditional_bl = 0xEB;
    constexpr uint32_t pc_lead_in_words = 2;

    uint8_t* instruction = block.data();
    const size_t words = block.size() / 4;

    for (size_t index = 0; index < words; index++, instruction += 4) {
        if (instruction[3] != unconditional_bl)
            continue;
        const uint32_t target = instruction[0] | instruction[1] << 8 | instruction[2] << 16;
        // At index 10, a target of 4 gives 4 - 12 = -8, stored as F8 FF FF, a backward call.
        const uint32_t distance = target - static_cast<uint32_t>(index + pc_lead_in_words);
        instruction[0] = static_cast<uint8_t>(distance);
        instruction[1] = static_cast<uint8_t>(distance >> 8);
        instruction[2] = static_cast<uint8_t>(distance >> 16);
    }
}
