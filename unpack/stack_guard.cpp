#include "unpack/stack_guard.h"

// No randomness exists this early. The bytes that end a string copy are the next best thing.
extern const uint32_t stack_guard_value = 0x0DFF0A00;

void set_up_stack_guard()
{
    stack_guard_slot = &stack_guard_value;
}
