/*
 * The two hand-overs: from the firmware stub to the head, and from the head to the kernel.
 *
 * Everything here may run with the MMU and the caches off, fetched straight from memory. So it
 * lies directly behind the cache routines, in the one range that firmware_stub_handover cleans.
 */

#include "head/head.inc"

#define NO_MACHINE_NUMBER   0xFFFFFFFF

    .section .head.hand_over, "ax"

/* HYP vectors for the last step alone: an HVC from either side enters the kernel. */
    .balign HYP_VECTORS_ALIGNMENT
table kernel_entry_hyp_vectors
    b       .                           /* unused */
    b       .                           /* undefined instruction */
    b       hyp_disable_mmu_and_enter   /* HVC in HYP mode */
    b       .                           /* prefetch abort */
    b       .                           /* data abort */
    b       enter_unpacked_kernel       /* HVC from supervisor mode */
    b       .                           /* IRQ */
    b       .                           /* FIQ */
end_table kernel_entry_hyp_vectors

/*
 * Switch the MMU and the data cache off and enter the kernel, in HYP mode if the image was.
 * In: the register roles, with the kernel cleaned to memory.
 */
routine leave_for_kernel
    bl      caches_disable
    test_hyp_mode spsr, r0
    bne     enter_unpacked_kernel

    /* A head that never left HYP mode has these vectors already: this call does not return. */
    adr     r0, kernel_entry_hyp_vectors
    bl      hyp_set_vector_base
    armv7   hvc 0
    b       .
end_routine leave_for_kernel

/*
 * Give up the firmware's hypervisor mapping, then enter the kernel.
 * In: the register roles. HYP mode.
 */
routine hyp_disable_mmu_and_enter
    read_cp15 r0, HSCTLR
    bic     r0, r0, #(SCTLR_M | SCTLR_C)
    write_cp15 r0, HSCTLR
    armv7   isb                         /* in effect before the kernel's first instruction */
end_routine hyp_disable_mmu_and_enter

/*
 * The jump into the kernel.
 * Out: r0 = 0, r1 = machine number, r2 = device tree or tag list.
 */
routine enter_unpacked_kernel
    mov     r0, #0
    mov     r1, machine
    mov     r2, tree
    mov     pc, kernel
end_routine enter_unpacked_kernel

/*
 * The firmware stub's last call, after the exit from boot services. The stub has placed the
 * kernel clear of the image, so there is no probe and no move. Never returns.
 * In: r0 = the kernel's run address, r1 = device tree, r2 = the tree's total size.
 */
routine firmware_stub_handover
    mov     kernel, r0
    mov     tree, r1
    add     r5, r1, r2                  /* the tree's end; every call below keeps r5 */

    /* The clean sees to SCTLR, but in HYP mode its barriers depend on HSCTLR. */
    test_hyp_mode cpsr, r0
    bne     1f
    allow_cp15_barriers r0, HSCTLR

    /* The firmware made this code fetchable through the caches. It may not be in memory yet. */
1:  address_of r0, cpu_cache_dispatch
    adr     r1, handover_stack_offset
    bl      caches_clean_range

    mrs     r6, cpsr
    msr     spsr_cxsf, r6
    test_hyp_mode cpsr, r0
    beq     .Lin_hyp_mode

    /* A mapping that the firmware left on serves for the unpacking. */
    read_cp15 r0, SCTLR
    tst     r0, #SCTLR_M
    orreq   kernel, kernel, #CACHES_PENDING
    b       .Lmode_settled

.Lin_hyp_mode:
    read_cp15 r0, HSCTLR
    tst     r0, #SCTLR_M
    beq     .Lhyp_mmu_off

    /* So does its hypervisor mapping. Thumb firmware has set TE, but our vectors are A32. */
    bic     r0, r0, #SCTLR_TE
    write_cp15 r0, HSCTLR
    adr     r0, kernel_entry_hyp_vectors
    write_cp15 r0, HVBAR
    armv7   isb                         /* both are in effect before any exception */
    b       .Lmode_settled

    /* The head can build only a supervisor mapping: go down as on the boot loader's road. */
.Lhyp_mmu_off:
    mov     r9, kernel
    bl      hyp_stub_setup
    enter_supervisor_mode
    msr     spsr_cxsf, r6
    orr     kernel, r9, #CACHES_PENDING

    /* The kernel reads the tree with its caches off. */
.Lmode_settled:
    mov     r0, tree
    mov     r1, r5
    bl      caches_clean_range

    adr     r0, handover_stack_offset
    ldr     r1, [r0]
    add     sp, r0, r1
    mov     machine, #NO_MACHINE_NUMBER
    b       prepare_and_unpack
end_routine firmware_stub_handover

table handover_stack_offset
    .long   stack_top - .
end_table handover_stack_offset
