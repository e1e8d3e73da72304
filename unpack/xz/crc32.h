// The CRC-32 of the .xz format, over the table that xz_crc32_init fills.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace xz {

// Pass an earlier result to go on from it.
[[nodiscard]] uint32_t crc32(const void* bytes, size_t size, uint32_t earlier = 0);

} // namespace xz
