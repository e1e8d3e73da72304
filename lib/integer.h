// The integer helpers of the ARM run-time ABI, which the compiler calls for what the oldest
// supported core cannot do in an instruction.
#pragma once

#include <stdint.h>

extern "C" {

uint32_t __aeabi_uidiv(uint32_t dividend, uint32_t divisor);
int32_t __aeabi_idiv(int32_t dividend, int32_t divisor);

// The ABI wants the quotient in r0 and the remainder in r1, which is how a 64-bit value returns.
uint64_t __aeabi_uidivmod(uint32_t dividend, uint32_t divisor);
uint64_t __aeabi_idivmod(int32_t dividend, int32_t divisor);

uint64_t __aeabi_llsl(uint64_t value, int count);
uint32_t __bswapsi2(uint32_t value);
uint64_t __bswapdi2(uint64_t value);

// Where a zero divisor ends. The linker script binds it to div_by_zero_halt.
[[noreturn]] void __aeabi_idiv0();

} // extern "C"
