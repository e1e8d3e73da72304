/*
 * The processor table, and the routines that clean the caches and switch them off. Those that
 * switch them on are in cache_enable.S.
 *
 * This file runs from the old place after the image has been copied, and with the caches off, so
 * it has to stay small and close behind the head. Nothing in it uses the stack: a store between
 * the last clean and the switching off would be lost.
 */

#include "head/caches.inc"

#define ID_MMFR1_WHOLE_CACHE_OPS    0x000F0000

/* CTR from ARMv7 on */
#define CTR_DMINLINE_SHIFT          16
#define CTR_DMINLINE_MASK           0xF

/* CTR before that */
#define CTR_DSIZE_SHIFT             18
#define CTR_DSIZE_MASK              0x7
#define CTR_DSIZE_HALF_MORE         (1 << 14)
#define CTR_DLINE_SHIFT             12
#define CTR_DLINE_MASK              0x3

    .section .head.cache_control, "ax"

/*
 * Jump to a slot of the first row that matches the running processor.
 * In: r3 = the slot's offset in a row.  Out: r9 = MIDR.  Changes: r1, r2, r12.
 */
routine cpu_cache_dispatch
    read_cp15 r9, MIDR
    adr     r12, cpu_cache_ops_table
1:  ldmia   r12, {r1, r2}
    eor     r1, r1, r9
    tst     r1, r2
    addeq   pc, r12, r3
    add     r12, r12, #ROW_SIZE
    b       1b
end_routine cpu_cache_dispatch

    .macro  slot target
    .ifb    \target
    return
    .else
    b       \target
    .endif
    .endm

    .macro  row id, mask, enable, disable, clean
.Lrow\@:
    .long   \id, \mask
    slot    \enable
    slot    \disable
    slot    \clean
    .if     . - .Lrow\@ != ROW_SIZE
    .error  "the dispatcher would step into the middle of a row"
    .endif
    .endm

/* A row matches when MIDR equals its ID under its mask. Without routines, nothing is done. */
table cpu_cache_ops_table
    /* ARM, before ARM7 */
    row 0x41000000, 0xFF00F000
    /* ARM7 of architecture 3 */
    row 0x41007000, 0xFFF8FE00
    /* ARM720T: its one cache writes through, so there is nothing to clean */
    row 0x41807200, 0xFFFFFF00, mmu_v4_caches_enable, mmu_v4_caches_disable
    /* ARM74x */
    row 0x41007400, 0xFF00FF00, mpu_v3_caches_enable, mpu_v3_caches_disable, mpu_v3_caches_clean
    /* ARM94x */
    row 0x41009400, 0xFF00FF00, mpu_v4_caches_enable, mpu_v4_caches_disable, mpu_v4_caches_clean
    /* ARM926EJ-S */
    row 0x41069260, 0xFF0FFFF0, mmu_v4_caches_enable, mmu_v4_caches_disable, mmu_v5tej_caches_clean
    /* Any other ARM7: its ID has no architecture field, so it must not reach the rows below */
    row 0x00007000, 0x0000F000
    /* Digital SA-110 and SA-1100 */
    row 0x4401A100, 0xFFFFFFE0, mmu_v4_caches_enable, mmu_v4_caches_disable, mmu_v4_caches_clean
    /* Intel SA-1110 */
    row 0x6901B110, 0xFFFFFFF0, mmu_v4_caches_enable, mmu_v4_caches_disable, mmu_v4_caches_clean
    /* Marvell ARMv5TE: parts 0x69x, parts 0x8xx, and the rest */
    row 0x56056900, 0xFFFFFF00, mmu_v4_caches_enable, mmu_v4_caches_disable, mmu_v4_caches_clean
    row 0x56158000, 0xFFFFF000, mmu_v4_caches_enable, mmu_v4_caches_disable, mmu_v5tej_caches_clean
    row 0x56050000, 0xFF0F0000, mmu_v4_caches_enable, mmu_v4_caches_disable, mmu_v5tej_caches_clean
    /* Faraday FA526 */
    row 0x66015261, 0xFF01FFF1, mmu_fa_caches_enable, mmu_v4_caches_disable, mmu_fa_caches_clean
    /* By architecture: ARMv4T, ARMv5TE, ARMv5TEJ, ARMv6 */
    row 0x00020000, 0x000F0000, mmu_v4_caches_enable, mmu_v4_caches_disable, mmu_v4_caches_clean
    row 0x00050000, 0x000F0000, mmu_v4_caches_enable, mmu_v4_caches_disable, mmu_v4_caches_clean
    row 0x00060000, 0x000F0000, mmu_v4_caches_enable, mmu_v4_caches_disable, mmu_v5tej_caches_clean
    row 0x0007B000, 0x000FF000, mmu_v6_caches_enable, mmu_v4_caches_disable, mmu_v6_caches_clean
    /* Described by the CPUID registers: ARMv7 and the later ARMv6 cores */
    row 0x000F0000, 0x000F0000, mmu_v7_caches_enable, mmu_v7_caches_disable, mmu_v7_caches_clean
    /* Everything else, so that the walk always ends */
    row 0x00000000, 0x00000000
end_table cpu_cache_ops_table

/*
 * Switch the MMU or protection unit and the data cache off. The instruction cache stays on.
 * Dirty lines may be lost: clean first.
 * Changes: r0-r3, r9, r12.
 */
routine caches_disable
    dispatch ROW_DISABLE
end_routine caches_disable

/* Leaves r0 = 0, the operand of the operations that follow. */
    .macro  clear_sctlr bits
    read_cp15 r0, SCTLR
    bic     r0, r0, #(\bits)
    write_cp15 r0, SCTLR
    mov     r0, #0
    .endm

routine mmu_v4_caches_disable
    clear_sctlr SCTLR_M | SCTLR_C | SCTLR_W
    write_cp15 r0, BOTH_CACHES_INVALIDATE
    write_cp15 r0, TLBIALL
    return
end_routine mmu_v4_caches_disable

routine mmu_v7_caches_disable
    clear_sctlr SCTLR_M | SCTLR_C
    read_cp15 r1, ID_MMFR0
    tst     r1, #ID_MMFR0_VMSA
    beq     1f                          /* without an MMU, this operation may be undefined */
    write_cp15 r0, TLBIALL
1:  write_cp15 r0, BPIALL
    write_cp15 r0, CP15DSB              /* both invalidations are complete */
    write_cp15 r0, CP15ISB              /* and what follows is fetched with the MMU off */
    return
end_routine mmu_v7_caches_disable

routine mpu_v4_caches_disable
    clear_sctlr SCTLR_M | SCTLR_C | SCTLR_W
    write_cp15 r0, CP15DSB              /* buffered stores reach memory */
    write_cp15 r0, DCACHE_INVALIDATE
    write_cp15 r0, ICIALLU
    return
end_routine mpu_v4_caches_disable

routine mpu_v3_caches_disable
    clear_sctlr SCTLR_M | SCTLR_C | SCTLR_W
    write_cp15 r0, V3_CACHE_INVALIDATE
    return
end_routine mpu_v3_caches_disable

/*
 * Make a range fit to be executed, or read with the caches off: write its dirty lines to memory
 * and invalidate the instruction cache. While CACHES_PENDING is set there are no dirty lines, and
 * the data cache is left alone.
 * In: r0 = start, r1 = end (exclusive), r4.  Changes: r0-r3, r9-r12.
 *
 * The routines get the end in r11 and MIDR in r9. All but the ARMv7 one clean the whole cache.
 */
routine caches_clean_range
    mov     r11, r1
    dispatch ROW_CLEAN
end_routine caches_clean_range

routine mmu_v7_caches_clean
    allow_cp15_barriers r1, SCTLR
    mov     r10, #0
    tst     kernel, #CACHES_PENDING
    bne     2f

    /* Branch round it: an undefined instruction may trap even when its condition fails. */
    read_cp15 r1, ID_MMFR1
    tst     r1, #ID_MMFR1_WHOLE_CACHE_OPS
    beq     .Lby_line
    write_cp15 r10, DCACHE_CLEAN_INVALIDATE
    b       2f

.Lby_line:
    read_cp15 r1, CTR
    mov     r1, r1, lsr #CTR_DMINLINE_SHIFT
    and     r1, r1, #CTR_DMINLINE_MASK
    mov     r2, #4
    mov     r2, r2, lsl r1              /* the smallest line, in bytes */
    sub     r3, r2, #1

    /* The loop stops at the last line, as the end may have wrapped to address 0. */
    bic     r0, r0, r3
    cmp     r0, r11
    beq     2f
    sub     r11, r11, #1
    bic     r11, r11, r3
1:  cmp     r0, r11
    write_cp15 r0, DCCIMVAC, ls
    add     r0, r0, r2
    blo     1b

2:  write_cp15 r10, CP15DSB             /* the data is out before instructions are fetched anew */
    write_cp15 r10, ICIALLU
    write_cp15 r10, CP15DSB             /* the invalidation is complete */
    write_cp15 r10, CP15ISB             /* and nothing stale is left in the pipeline */
    return
end_routine mmu_v7_caches_clean

routine mmu_v6_caches_clean
    mov     r1, #0
    tst     kernel, #CACHES_PENDING
    write_cp15 r1, DCACHE_CLEAN_INVALIDATE, eq
    write_cp15 r1, ICIALLU
    write_cp15 r1, UNIFIED_CLEAN_INVALIDATE, eq
    write_cp15 r1, CP15DSB              /* all three are complete */
    return
end_routine mmu_v6_caches_clean

/*
 * All that a core before ARMv6 needs while the caches are pending. Nothing is dirty, but the boot
 * loader may have left the instruction cache on, with lines of what the move has overwritten.
 */
routine clean_while_pending
    read_cp15 r1, SCTLR
    tst     r1, #SCTLR_I
    return  eq
end_routine clean_while_pending

/* How the older routines end: nothing stale to fetch, and the cleaned lines out of the buffer. */
routine finish_clean
    mov     r1, #0
    write_cp15 r1, ICIALLU
    write_cp15 r1, CP15DSB
    return
end_routine finish_clean

    .macro  leave_if_caches_pending
    tst     kernel, #CACHES_PENDING
    bne     clean_while_pending
    .endm

routine mmu_v5tej_caches_clean
    leave_if_caches_pending
1:  read_cp15 APSR_nzcv, DCACHE_TEST_CLEAN_INVALIDATE   /* sets Z once no line is dirty */
    bne     1b
    b       finish_clean
end_routine mmu_v5tej_caches_clean

/*
 * These cores share no operation that cleans the whole cache. Reading twice its size pushes
 * every dirty line out instead.
 */
routine mmu_v4_caches_clean
    leave_if_caches_pending
    mov     r2, #0x10000                /* bytes to read */
    mov     r3, #32                     /* bytes in a line */

    /* A core without a cache type register answers with its main ID. */
    read_cp15 r0, CTR
    cmp     r0, r9
    beq     1f
    mov     r1, r0, lsr #CTR_DSIZE_SHIFT
    and     r1, r1, #CTR_DSIZE_MASK
    mov     r2, #0x400
    mov     r2, r2, lsl r1
    tst     r0, #CTR_DSIZE_HALF_MORE
    addne   r2, r2, r2, lsr #1
    mov     r1, r0, lsr #CTR_DLINE_SHIFT
    and     r1, r1, #CTR_DLINE_MASK
    mov     r3, #8
    mov     r3, r3, lsl r1

1:  adr     r0, mmu_v4_caches_clean
    bic     r0, r0, #63                 /* the longest line there is */
2:  ldr     r1, [r0], r3
    subs    r2, r2, r3
    bhi     2b

    mov     r1, #0
    write_cp15 r1, ICIALLU
    write_cp15 r1, DCACHE_INVALIDATE
    write_cp15 r1, CP15DSB              /* the evicted lines reach memory */
    return
end_routine mmu_v4_caches_clean

routine mmu_fa_caches_clean
    leave_if_caches_pending
    mov     r1, #0
    write_cp15 r1, DCACHE_CLEAN_INVALIDATE
    b       finish_clean
end_routine mmu_fa_caches_clean

/* Line by line: 8 segments in bits 5 to 7, each with 64 entries in bits 26 to 31. */
routine mpu_v4_caches_clean
    leave_if_caches_pending
    mov     r1, #(7 << 5)
1:  orr     r2, r1, #(63 << 26)
2:  write_cp15 r2, DCCISW
    subs    r2, r2, #(1 << 26)
    bhs     2b
    subs    r1, r1, #(1 << 5)
    bhs     1b
    b       finish_clean
end_routine mpu_v4_caches_clean

/* The one cache writes through. */
routine mpu_v3_caches_clean
    tst     kernel, #CACHES_PENDING
    return  ne
    mov     r1, #0
    write_cp15 r1, V3_CACHE_INVALIDATE
    return
end_routine mpu_v3_caches_clean
