// What the stub's tests share.
#pragma once

#include "tests/host/fake_devices.h"

#include <gmock/gmock.h>

using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;

namespace uefi {
void PrintTo(Status status, std::ostream* stream);
}

// A call that is made to fail. Without a service, none is.
struct Fault {
    std::string service = {};
    int nth = 1;
    Status status = Status::DeviceError;

    void arm(FakeFirmware& firmware) const { firmware.fail(service, nth, status); }
    [[nodiscard]] std::string name() const { return service + " #" + std::to_string(nth); }
};

// The bytes of several numbers, records and strings of bytes, back to back.
template <typename... Parts>
Bytes join(const Parts&... parts)
{
    Bytes all;
    const auto append = [&all]<typename Part>(const Part& part) {
        if constexpr (requires { part.begin(); }) {
            all.insert(all.end(), part.begin(), part.end());
        } else {
            const auto* bytes = reinterpret_cast<const uint8_t*>(&part);
            all.insert(all.end(), bytes, bytes + sizeof part);
        }
    };
    (append(parts), ...);
    return all;
}

inline std::u16string widen(std::string_view ascii)
{
    return {ascii.begin(), ascii.end()};
}
