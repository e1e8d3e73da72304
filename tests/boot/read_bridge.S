/*
 * Goes in front of the demo kernel. Leaves the command register of the PCI device in slot 5 of
 * QEMU's virt board in the word below itself.
 */

#include "head/arm.inc"

#define CONFIGURATION_SPACE 0x3F000000
#define SLOT                (5 << 15)
#define COMMAND_REGISTER    4

    .text

routine _start
    mov     r3, #CONFIGURATION_SPACE
    orr     r3, r3, #SLOT
    ldrh    r3, [r3, #COMMAND_REGISTER]
    str     r3, _start - 4
end_routine _start
