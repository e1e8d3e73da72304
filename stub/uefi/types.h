// The basic types of UEFI 2.10, as a 32-bit machine has them.
//
// The headers of this folder mirror the standard, as far as the stub uses it, and hold no logic.
// A service that the stub never calls is only a named slot. layout.cpp checks the offsets.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace uefi {

using Uintn = uint32_t;
using PhysicalAddress = uint64_t;
using Handle = void*;
using Event = void*;
using UnusedSlot = void*;

// clang-format off
enum class [[nodiscard]] Status : Uintn {
    Success = 0,
    LoadError = 0x80000001,
    InvalidParameter = 0x80000002,
    Unsupported = 0x80000003,
    BufferTooSmall = 0x80000005,
    DeviceError = 0x80000007,
    OutOfResources = 0x80000009,
    NotFound = 0x8000000E,
    Timeout = 0x80000012,
};
// clang-format on

// A warning counts as a failure too: none of the services used here has one worth going on after.
constexpr bool failed(Status status)
{
    return status != Status::Success;
}

// Firmware reads the first field as a word.
struct alignas(4) Guid {
    uint8_t bytes[16];
};

// From the registry format. Its first three groups are stored little-endian.
consteval Guid guid(const char (&text)[37])
{
    constexpr int positions[] = {6, 4, 2, 0, 11, 9, 16, 14, 19, 21, 24, 26, 28, 30, 32, 34};
    const auto digit = [&](int at) { return text[at] - (text[at] <= '9' ? '0' : 'A' - 10); };

    Guid result = {};
    uint8_t* next = result.bytes;
    for (const int position : positions)
        *next++ = static_cast<uint8_t>(digit(position) << 4 | digit(position + 1));
    return result;
}

// A unit of UTF-16 text that need not be aligned. Nothing promises that load options are.
struct [[gnu::packed]] Utf16Unit {
    char16_t value;
};

struct DevicePath {
    uint8_t type;
    uint8_t sub_type;
    uint16_t length;
};

struct VendorDevicePath {
    DevicePath header;
    Guid vendor;
};

constexpr uint8_t media_device_path = 0x04;
constexpr uint8_t media_vendor_sub_type = 0x03;
constexpr uint8_t end_device_path = 0x7F;
constexpr uint8_t end_entire_sub_type = 0xFF;

} // namespace uefi
