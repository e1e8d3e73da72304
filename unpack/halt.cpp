#include "unpack/halt.h"

namespace {

// No device is known at this point of a boot. The empty statement keeps the walk over the text
// from being optimised away, and with it the texts that a debugger wants to see.
void put_character(char character)
{
    asm volatile("" : : "r"(character));
}

} // namespace

[[gnu::noinline]] void boot_putstr(const char* text)
{
    while (*text != '\0')
        put_character(*text++);
}

[[gnu::noinline]] void halt_with_message(const char* message)
{
    boot_putstr("\n\n");
    boot_putstr(message);
    boot_putstr("\n\n -- System halted");

    register const char* reason asm("r0") = message;
    asm volatile("halted: b halted" : : "r"(reason));
    __builtin_unreachable();
}

void div_by_zero_halt()
{
    halt_with_message("Attempting division by 0!");
}

void stack_guard_halt()
{
    halt_with_message("stack-protector: Kernel stack is corrupted\n");
}

void buffer_overflow_halt(const char* /*routine_name*/)
{
    halt_with_message("detected buffer overflow");
}
