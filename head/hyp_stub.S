/*
 * The hypervisor stub. The head works in supervisor mode, but an image that was entered in HYP
 * mode must enter the kernel in it. The stub keeps the way back open.
 *
 * A call is HVC #0 from a lower mode, with r0 = number and r1 = argument. Only r0 changes.
 */

#include "head/arm.inc"

#define CALL_SET_VECTOR_BASE    0
#define CALL_RUN_AT_ADDRESS     1
#define UNKNOWN_CALL            0x0BADCA11

#define HDCR_HPMN               0x1F            /* counters left to the lower modes */
#define ID_PFR1_GIC             0xF0000000      /* the GIC has system registers */
#define ICC_HSRE_SRE            (1 << 0)        /* they are in use */
#define ICC_HSRE_ENABLE         (1 << 3)        /* and the lower modes may choose so too */

    .section .head.hyp_stub, "ax"

    .balign HYP_VECTORS_ALIGNMENT
table hyp_stub_vector_table
    b       .                           /* unused */
    b       .                           /* undefined instruction */
    b       .                           /* HVC in HYP mode */
    b       .                           /* prefetch abort */
    b       .                           /* data abort */
    b       hyp_stub_call_handler       /* HVC from a lower mode */
    b       .                           /* IRQ */
    b       .                           /* FIQ */
end_table hyp_stub_vector_table

.Lunknown_call:
    .long   UNKNOWN_CALL

/*
 * In HYP mode, install the stub and clear every trap of the lower modes. In any other mode, and
 * so on every older core, do nothing.
 * Changes: r7, flags. Callers must also take r4 as changed.
 */
routine hyp_stub_setup
    test_hyp_mode cpsr, r7
    return  ne

    adr     r7, hyp_stub_vector_table
    write_cp15 r7, HVBAR

    mov     r7, #0
    write_cp15 r7, HCR
    write_cp15 r7, HCPTR
    write_cp15 r7, HSTR
    write_cp15 r7, HSCTLR

    read_cp15 r7, HDCR
    and     r7, r7, #HDCR_HPMN
    write_cp15 r7, HDCR

    /* A loader that lives in HYP mode may never have set supervisor mode up. */
    read_cp15 r7, SCTLR
    orr     r7, r7, #SCTLR_CP15BEN
    bic     r7, r7, #(SCTLR_ITD | SCTLR_SED)
    bic     r7, r7, #(SCTLR_WXN | SCTLR_UWXN)
    write_cp15 r7, SCTLR

    /* The lower modes read these two in place of the real ones. */
    read_cp15 r7, MIDR
    write_cp15 r7, VPIDR
    read_cp15 r7, MPIDR
    write_cp15 r7, VMPIDR

    read_cp15 r7, ID_PFR1
    tst     r7, #ID_PFR1_GIC
    beq     1f

    read_cp15 r7, ICC_HSRE
    orr     r7, r7, #(ICC_HSRE_SRE | ICC_HSRE_ENABLE)
    write_cp15 r7, ICC_HSRE
    armv7   isb                         /* the read must see whether the bit stuck */
    read_cp15 r7, ICC_HSRE
    tst     r7, #ICC_HSRE_SRE
    beq     1f                          /* the next register is then undefined */
    mov     r7, #0
    write_cp15 r7, ICH_HCR              /* no virtual CPU interface */

1:  armv7   bx lr
end_routine hyp_stub_setup

/*
 * Carry out a call. Reached only through the vector table.
 * In: r0 = number, r1 = argument.  Out: r0 = result.
 */
routine hyp_stub_call_handler
    cmp     r0, #CALL_RUN_AT_ADDRESS
    armv7   bxeq r1

    cmp     r0, #CALL_SET_VECTOR_BASE
    write_cp15 r1, HVBAR, eq            /* the call's number is also its result */
    ldrne   r0, .Lunknown_call
    armv7   eret
end_routine hyp_stub_call_handler

    .macro  call_stub number
    mov     r1, r0
    mov     r0, #\number
    armv7   hvc 0
    armv7   bx lr
    .endm

/*
 * Point HVBAR at a new vector table.
 * In: r0 = table, 32-byte aligned.  Out: r0 = 0, r1 = table.
 * Needs a mode below HYP and the stub's table installed; otherwise the HVC goes wherever the
 * installed table sends it.
 */
routine hyp_set_vector_base
    call_stub CALL_SET_VECTOR_BASE
end_routine hyp_set_vector_base

/*
 * Go on at an address in HYP mode. Comes back only if the code there ends in an exception return.
 * In: r0 = address, with bit 0 set for Thumb code.  Changes: r0, r1.
 */
routine hyp_run_at_address
    call_stub CALL_RUN_AT_ADDRESS
end_routine hyp_run_at_address
