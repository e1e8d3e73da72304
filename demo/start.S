/*
 * A stand-in for a kernel. It runs at any address on any core from ARMv4 on, reports how it was
 * entered through semihosting, and ends the emulator.
 */

#include "demo/semihosting.inc"

    .section .start, "ax"

/*
 * In: r0-r2 from the boot image.
 */
routine demo_start
    b       1f

    /* Whoever appends bytes to this kernel raises the size, and the checksum takes them in. */
.Lsize:
    .long   demo_size

1:  mov     r4, r0
    mov     r5, r1
    mov     r6, r2
    mrs     r7, cpsr
    test_hyp_mode cpsr, r0
    read_cp15 r8, SCTLR
    mov     r9, #0
    bne     2f                          /* the next two are undefined outside HYP mode */
    read_cp15 r8, HSCTLR
    read_cp15 r9, HVBAR
2:  adr     r10, demo_start
    ldr     r11, .Lsize

    /* The stack is this kernel's only zero-initialised data, directly behind its bytes. */
    add     sp, r10, r11
    add     sp, sp, #DEMO_BSS_SIZE
    bic     sp, sp, #7
    push    {r4-r11}
    mov     r0, sp
    bl      report_entry

    exit_emulator
end_routine demo_start

/*
 * Write a text to the debug host's console.
 * In: r0 = text.  Changes: r0, r1.
 */
routine print
    push    {lr}                        /* on a real core, an SVC in SVC mode overwrites it */
    mov     r1, r0
    mov     r0, #SEMIHOSTING_WRITE0
    svc     #SEMIHOSTING_CALL
    pop     {pc}
end_routine print
