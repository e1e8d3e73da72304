// A cursor over input that may be corrupt or cut short.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace xz {

// Reading past the end, or reading a malformed number, yields zeros and makes ok() false for
// good. So a run of small fields needs one test, made before their values are acted on.
class Reader {
public:
    Reader(const uint8_t* bytes, size_t size) : next_(bytes), end_(bytes + size) {}

    [[nodiscard]] bool ok() const { return ok_; }
    [[nodiscard]] const uint8_t* position() const { return next_; }
    [[nodiscard]] size_t remaining() const { return end_ - next_; }
    [[nodiscard]] size_t read_since(const uint8_t* start) const { return next_ - start; }

    // Steps over that many bytes and returns the first, which may be used only while ok().
    const uint8_t* bytes(size_t count);

    uint8_t byte();
    uint32_t be16();
    uint32_t le32();

    // The format's variable-length integer: seven bits to a byte, in the fewest bytes. Each one
    // counts something that lies in memory, so more than 32 bits are taken as malformed.
    uint32_t number();

private:
    const uint8_t* next_;
    const uint8_t* end_;
    bool ok_ = true;
};

} // namespace xz
