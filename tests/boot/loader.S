/*
 * The least boot loader: sets the mode and three registers, and jumps. A test appends the
 * parameters. Loaded at address 0, it is also the debug host that lets user mode out.
 */

#include "demo/semihosting.inc"

    .text

routine _start
    b       1f
    b       .

    /* The SVC vector. It goes back without an exception return, and so in supervisor mode. */
    ldr     r1, [lr, #-4]
    ldr     r2, =(0xEF000000 | SEMIHOSTING_CALL)
    cmp     r1, r2
    cmpeq   r0, #SEMIHOSTING_ENTER_SVC
    return  eq
    b       .

    /* r3 = where to jump, r4 = the CPSR's control byte or 0 to keep it, r5 = SCTLR bits to set */
1:  adr     r0, .Lparameters
    ldmia   r0, {r0-r5}
    read_cp15 r6, SCTLR
    orr     r6, r6, r5
    write_cp15 r6, SCTLR
    cmp     r4, #0
    msrne   cpsr_c, r4
    mov     pc, r3
end_routine _start

    .ltorg
.Lparameters:
