// Makes the packaged libfdt callable from an image that nothing relocates.
#pragma once

#include <stdint.h>

// The library's stack protector finds its guard value through this one GOT slot, which the
// linker script places in the data section and the linker fills with a link address.
extern const uint32_t* stack_guard_slot;

// Stores the guard's run-time address in the slot. Must come before the first call of libfdt.
void set_up_stack_guard();
