// Little-endian numbers at any address, and rounding to powers of two.
#pragma once

#include <stdint.h>
#include <type_traits>

constexpr uint16_t load_le16(const uint8_t* bytes)
{
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

constexpr uint32_t load_le32(const uint8_t* bytes)
{
    return load_le16(bytes) | uint32_t{load_le16(bytes + 2)} << 16;
}

// The arithmetic is done in the value's own width, whatever the type of the alignment.
template <typename T>
constexpr T align_down(T value, std::type_identity_t<T> alignment)
{
    return value & ~(alignment - 1);
}

template <typename T>
constexpr T align_up(T value, std::type_identity_t<T> alignment)
{
    return align_down<T>(value + (alignment - 1), alignment);
}
