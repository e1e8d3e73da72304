#include "lib/integer.h"

#include <bit>

namespace {

constexpr uint64_t join(uint32_t low, uint32_t high)
{
    return uint64_t{high} << 32 | low;
}

constexpr uint32_t low_word(uint64_t value)
{
    return static_cast<uint32_t>(value);
}

constexpr uint32_t high_word(uint64_t value)
{
    return static_cast<uint32_t>(value >> 32);
}

constexpr uint32_t negate_if(bool negative, uint32_t value)
{
    return negative ? 0 - value : value;
}

} // namespace

uint64_t __aeabi_uidivmod(uint32_t dividend, uint32_t divisor)
{
    if (divisor == 0)
        __aeabi_idiv0();

    uint32_t quotient = 0;
    for (int bit = 31; bit >= 0; bit--) {
        if (dividend >> bit >= divisor) {
            dividend -= divisor << bit;
            quotient |= 1U << bit;
        }
    }
    return join(quotient, dividend);
}

uint64_t __aeabi_idivmod(int32_t dividend, int32_t divisor)
{
    const uint64_t magnitudes =
        __aeabi_uidivmod(negate_if(dividend < 0, dividend), negate_if(divisor < 0, divisor));
    return join(negate_if((dividend < 0) != (divisor < 0), low_word(magnitudes)),
                negate_if(dividend < 0, high_word(magnitudes)));
}

uint32_t __aeabi_uidiv(uint32_t dividend, uint32_t divisor)
{
    return low_word(__aeabi_uidivmod(dividend, divisor));
}

int32_t __aeabi_idiv(int32_t dividend, int32_t divisor)
{
    return static_cast<int32_t>(low_word(__aeabi_idivmod(dividend, divisor)));
}

uint64_t __aeabi_llsl(uint64_t value, int count)
{
    const uint32_t low = low_word(value);
    if (count == 0)
        return value;
    if (count >= 32)
        return join(0, low << (count - 32));
    return join(low << count, high_word(value) << count | low >> (32 - count));
}

// Not the usual four shifts: the compiler would recognise them and call this very routine.
uint32_t __bswapsi2(uint32_t value)
{
    const uint32_t differences = (value ^ std::rotr(value, 16)) & 0xFF00FFFF;
    return std::rotr(value, 8) ^ differences >> 8;
}

uint64_t __bswapdi2(uint64_t value)
{
    return join(__bswapsi2(high_word(value)), __bswapsi2(low_word(value)));
}
