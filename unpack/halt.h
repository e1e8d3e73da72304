// The one way to fail once there is no firmware to return to: stop.
#pragma once

extern "C" {

// Hands a text to the boot path's character sink, which on this target drops it.
void boot_putstr(const char* text);

// Loops for ever at the label `halted`, with the message in r0 for a debugger to find.
[[noreturn]] void halt_with_message(const char* message);

[[noreturn]] void div_by_zero_halt();
[[noreturn]] void stack_guard_halt();
[[noreturn]] void buffer_overflow_halt(const char* routine_name);

} // extern "C"
