/*
 * Computes a CRC by bytes up to an aligned address, then by words, then by bytes for the tail, all
 * through one 256-entry table that must be filled first.
 */
#include "unpack/xz/crc32.h"

#include "unpack/globals.h"
#include "unpack/xz/decoder.h"

#include <bit>

static_assert(std::endian::native == std::endian::little, "a word must hold its first byte lowest");

void xz_crc32_init()
{
    constexpr uint32_t polynomial = 0xEDB88320;

    for (uint32_t index = 0; index < 256; index++) {
        uint32_t entry = index;
        for (int bit = 0; bit < 8; bit++)
            entry = (entry >> 1) ^ ((entry & 1) != 0 ? polynomial : 0);
        relocated_pointers.crc32_table[index] = entry;
    }
}

uint32_t xz::crc32(const void* bytes, size_t size, uint32_t earlier)
{
    const uint32_t* table = relocated_pointers.crc32_table;
    const auto shift_byte = [table](uint32_t crc) { return table[crc & 0xFF] ^ (crc >> 8); };

    const auto* next = static_cast<const uint8_t*>(bytes);
    const uint8_t* end = next + size;
    // Undoes the final inversion of the earlier result, so that 0 starts from all ones.
    uint32_t crc = ~earlier;

    while (next != end) {
        crc = shift_byte(crc ^ *next++);

        // Only from an aligned address: old cores rotate an unaligned word as they load it.
        if (reinterpret_cast<uintptr_t>(next) % 4 != 0)
            continue;
        // Of 11 bytes from an address ending in 3, this takes two words, after one single byte and
        // before the last two.
        for (const uint8_t* words_end = end - (end - next) % 4U; next != words_end; next += 4) {
            crc ^= *reinterpret_cast<const uint32_t*>(next);
            crc = shift_byte(shift_byte(shift_byte(shift_byte(crc))));
        }
    }
    return ~crc;
}
