/*
 * A UEFI application that stores authenticated variables and ends the emulator. A test appends
 * the records: a word that gives the data's size, the vendor's GUID, 8 bytes of name, and the
 * data, padded to a whole word. A size of 0 ends the list. A failure waits for ever.
 */

#include "demo/semihosting.inc"

#define SYSTEM_RUNTIME_SERVICES 0x38
#define RUNTIME_SET_VARIABLE    0x38
#define TIME_AUTHENTICATED      0x27    /* and non-volatile, for boot and run time */

    .text

routine _start
    ldr     r4, [r1, #SYSTEM_RUNTIME_SERVICES]
    ldr     r4, [r4, #RUNTIME_SET_VARIABLE]
    adr     r5, .Lrecords
    sub     sp, sp, #8

1:  ldr     r3, [r5], #4
    cmp     r3, #0
    beq     2f
    mov     r1, r5
    add     r0, r5, #16
    add     r5, r5, #24
    str     r5, [sp]
    add     r5, r5, r3
    add     r5, r5, #3
    bic     r5, r5, #3
    mov     r2, #TIME_AUTHENTICATED
    armv7   blx r4
    cmp     r0, #0
    beq     1b
    b       .

2:  exit_emulator
end_routine _start

    .ltorg
.Lrecords:
