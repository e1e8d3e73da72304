/*
 * The boot loader's road: choose the kernel's address, get out of its way, and unpack it.
 * The firmware's road joins at prepare_and_unpack.
 *
 * The order of this file matters. A moved image has nothing below relocation_restart_point, and
 * the kernel may overwrite everything below prepare_and_unpack. The linker script checks both.
 */

#include "head/head.inc"

#define DEFAULT_RAM_START_MASK  0xF8000000
#define EARLY_CACHES_HEADROOM   (TRANSLATION_TABLE_SIZE + 0x100000)
#define COPY_STEP               32

/* The words of HeadOffsetTable */
#define OFFSET_STACK_TOP        0
#define OFFSET_FILE_END         4
#define OFFSET_HEADROOM         8
#define OFFSET_SIZE_WORD        12

    .section .head.boot, "ax"

/* Finds the target of a word that counts from the start of HeadOffsetTable. Changes r0 and r1. */
    .macro  locate reg, word
    address_of r0, HeadOffsetTable
    ldr     r1, [r0, #\word]
    add     \reg, r0, r1
    .endm

/*
 * Where the boot header branches to.
 * In: r1 = machine number, r2 = device tree or tag list. Any mode, MMU off.
 */
routine head_entry
    /* FIQ mode has its own r8 and r9, so two values wait in low registers for the new mode. */
    mrs     r5, cpsr
    bl      hyp_stub_setup
    mov     machine, r1
    mov     r6, r2

    /* User mode cannot leave by itself: ask the debug host. */
    tst     r5, #PSR_PRIVILEGED
    bne     1f
    mov     r0, #SEMIHOSTING_ENTER_SVC
    svc     #SEMIHOSTING_CALL

1:  enter_supervisor_mode
    mov     tree, r6
    msr     spsr_cxsf, r5
    .inst   0, 0                        /* fill; executes as ANDEQ r0, r0, r0 */

    locate  sp, OFFSET_STACK_TOP
    and     r0, pc, #DEFAULT_RAM_START_MASK
    mov     r1, tree
    bl      probe_memory_start
    add     kernel, r0, #KERNEL_OFFSET

    /*
     * The caches need a translation table directly below the kernel. That is harmless now if the
     * kernel lies below this code or far above the image; otherwise it has to wait.
     */
    ldr     r0, HeadOffsetTable + OFFSET_HEADROOM
    adr     r1, relocation_restart_point - 8
    add     r0, r0, r1
    cmp     kernel, pc
    cmphi   r0, kernel
    orrhi   kernel, kernel, #CACHES_PENDING
    blls    caches_enable
end_routine head_entry

/*
 * Move the image above the kernel's end if the two would overlap, and start over in the copy.
 * In: the register roles.  Out: sp = the stack of the image that goes on.
 */
routine relocation_restart_point
    locate  sp, OFFSET_STACK_TOP
    locate  r6, OFFSET_FILE_END
    bl      read_payload_size
    bic     r10, kernel, #CACHES_PENDING
    add     r10, r10, r1                /* the kernel's end */

    /* Clear of the heap, with room for the translation table in between? */
    add     r0, sp, #(HEAP_SIZE + TRANSLATION_TABLE_SIZE)
    cmp     kernel, r0
    bhs     prepare_and_unpack

    /* Below all that has yet to run? */
    adr     r0, prepare_and_unpack
    cmp     r10, r0
    bls     prepare_and_unpack

    /* r5 = start of the source, r6 = distance to move, r9 = bytes to copy */
    adr     r5, relocation_restart_point
    bic     r5, r5, #(COPY_STEP - 1)
    sub     r9, r6, r5
    add     r9, r9, #(COPY_STEP - 1)
    bic     r9, r9, #(COPY_STEP - 1)
    add     r10, r10, #RELOCATION_SLACK
    bic     r10, r10, #(RELOCATION_ALIGNMENT - 1)
    sub     r6, r10, r5

    /* The copy may overwrite the stub's vectors, so HVBAR must move while they still answer. */
    test_hyp_mode spsr, r0
    bne     1f
    address_of r0, hyp_stub_vector_table
    add     r0, r0, r6
    bl      hyp_set_vector_base

    /* Backwards, because the destination lies higher and may overlap the source. */
1:  add     sp, sp, r6                  /* the copy's stack */
    add     r9, r9, r5                  /* the end of the source */
    add     r6, r6, r9                  /* the end of the destination */
2:  ldmdb   r9!, {r0-r3, r10-r12, lr}
    stmdb   r6!, {r0-r3, r10-r12, lr}
    cmp     r9, r5
    bhi     2b

    mov     r0, r6
    mov     r1, sp
    bl      caches_clean_range

    adr     r0, relocation_restart_point
    sub     r0, r0, r5
    add     pc, r6, r0
end_routine relocation_restart_point

/*
 * Make the image's C++ code runnable, unpack the kernel and enter it. Both roads come here.
 * In: the register roles; sp = the top of the image's stack, which is also the heap's start.
 */
routine prepare_and_unpack
    adr     r0, HeadLayoutTable
    ldmia   r0, {r1-r3, r11, r12}
    subs    r0, r0, r1                  /* the load offset */
    beq     2f

    add     r2, r2, r0
    add     r3, r3, r0
    add     r11, r11, r0
    add     r12, r12, r0
1:  ldr     r1, [r11]
    add     r1, r1, r0
    str     r1, [r11], #4
    cmp     r11, r12
    blo     1b

    /* The last step runs 8 bytes into the bottom of the stack, which is still empty. */
2:  mov     r0, #0
3:  .rept   4
    str     r0, [r2], #4
    .endr
    cmp     r2, r3
    blo     3b

    tst     kernel, #CACHES_PENDING
    bic     kernel, kernel, #CACHES_PENDING
    blne    caches_enable

    mov     r0, kernel
    mov     r1, sp
    add     r2, sp, #HEAP_SIZE
    mov     r3, machine
    bl      unpack_payload

    bl      read_payload_size
    mov     r0, kernel
    add     r1, r1, kernel
    bl      caches_clean_range

    /*
     * Our data, stack and heap may lie where the kernel's zero-initialised data goes. A line left
     * dirty there could be written back over it later.
     */
    adr     r0, HeadLayoutTable
    ldmia   r0, {r1-r3, r11}
    sub     r0, r0, r1                  /* the load offset */
    add     r0, r0, r11                 /* the pointer table, with which the data starts */
    add     r1, sp, #HEAP_SIZE
    bl      caches_clean_range
    b       leave_for_kernel
end_routine prepare_and_unpack

/*
 * Read the kernel's unpacked size, bytewise because the word may lie at any address.
 * Out: r1 = size.  Changes: r0, r2.
 */
routine read_payload_size
    adr     r0, HeadOffsetTable + OFFSET_SIZE_WORD
    ldr     r2, [r0]
    ldrb    r1, [r0, r2]!
    .irp    byte, 1, 2, 3
    ldrb    r2, [r0, #\byte]
    orr     r1, r1, r2, lsl #(8 * \byte)
    .endr
    return
end_routine read_payload_size

/* Link addresses. The first tells how far from them the image runs. */
table HeadLayoutTable
    .long   HeadLayoutTable
    .long   unpack_globals, unpack_globals_end
    .long   relocated_pointers, pointer_table_end
end_table HeadLayoutTable

/* Distances, which hold wherever the image runs. */
table HeadOffsetTable
    .long   stack_top - HeadOffsetTable
    .long   file_end - HeadOffsetTable
    .long   unpack_globals_end + EARLY_CACHES_HEADROOM - relocation_restart_point
    .long   payload_size_word - .
end_table HeadOffsetTable
