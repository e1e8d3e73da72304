/*
 * The routines that switch the caches on. A data cache works only under an MMU or a protection
 * unit, so they also set up the simplest mapping there is: every address to itself.
 */

#include "head/caches.inc"

/* A first-level section descriptor, in domain 0 */
#define SECTION_SHIFT       20
#define SECTION_SIZE        (1 << SECTION_SHIFT)
#define SECTION_TYPE        0x002
#define SECTION_B           0x004
#define SECTION_C           0x008
#define SECTION_XN          0x010       /* before ARMv6: no meaning, but must be set */
#define SECTION_FULL_ACCESS 0xC00
#define SECTION_UNCACHED    (SECTION_TYPE | SECTION_XN)
#define SECTION_CACHED_V4   (SECTION_TYPE | SECTION_B | SECTION_C | SECTION_XN)
#define SECTION_CACHED_V7   (SECTION_TYPE | SECTION_B | SECTION_C)

/* What is taken for RAM and cached. Anything else may be a device. */
#define WINDOW_ALIGNMENT_SHIFT  18
#define WINDOW_SIZE         0x10000000

#define DACR_ALL_MANAGER    0xFFFFFFFF
#define DACR_FIRST_CLIENT   0xFFFFFFFD  /* only in a client domain does execute-never count */
#define TTBCR_N             0x7
#define TTBCR_PD0           (1 << 4)
#define TTBCR_EAE           (1 << 31)

#define REGION_WHOLE_SPACE  0x3F        /* base 0, 4 GB, enabled */
#define REGION7             (1 << 7)
#define REGION7_FULL_ACCESS (3 << 14)

    .section .head.cache_enable, "ax"

/*
 * Switch the caches on. With an MMU, the 16 KB below the kernel become the translation table.
 * In: r4, with CACHES_PENDING clear.  Changes: r0-r3, r6, r9-r12.
 */
routine caches_enable
    dispatch ROW_ENABLE
end_routine caches_enable

/*
 * Map each 1 MB section to itself: cached in a window of 256 MB that starts just below the table,
 * and where this image's code lies; uncached elsewhere.
 * In: r4, r6 = the low bits of a cached entry.  Out: r3 = table.  Changes: r0-r2, r9, r10.
 */
routine build_flat_section_map
    sub     r3, kernel, #TRANSLATION_TABLE_SIZE
    bic     r3, r3, #((TRANSLATION_TABLE_SIZE - 1) & 0x00FF)
    bic     r3, r3, #((TRANSLATION_TABLE_SIZE - 1) & 0xFF00)

    /* r9 = the window's start, r10 = its end, clipped at the top of the address space */
    mov     r9, r3, lsr #WINDOW_ALIGNMENT_SHIFT
    mov     r9, r9, lsl #WINDOW_ALIGNMENT_SHIFT
    adds    r10, r9, #WINDOW_SIZE
    movcs   r10, #0xFFFFFFFF

    mov     r0, #0
1:  orr     r1, r0, #SECTION_FULL_ACCESS
    cmp     r0, r9
    cmphs   r10, r0
    orrhi   r1, r1, r6
    orrls   r1, r1, #SECTION_UNCACHED
    str     r1, [r3, r0, lsr #(SECTION_SHIFT - 2)]
    adds    r0, r0, #SECTION_SIZE
    bcc     1b

    /*
     * The code may lie outside the window, where ARMv7 would not execute it, and may cross into
     * the next section. Count from the lowest instruction that runs under this map.
     */
    address_of r0, relocation_restart_point
    mov     r0, r0, lsr #SECTION_SHIFT
    orr     r1, r6, #SECTION_FULL_ACCESS
    orr     r1, r1, r0, lsl #SECTION_SHIFT
    add     r0, r3, r0, lsl #2
    str     r1, [r0]
    adds    r1, r1, #SECTION_SIZE
    strcc   r1, [r0, #4]                /* the last section has no next one */
    return
end_routine build_flat_section_map

/*
 * Switch on the MMU, the data cache and the write buffer of a core before ARMv7.
 * In: r0 = SCTLR so far, r3 = table.  Changes: r0, r1.
 */
routine mmu_enable_common
    orr     r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W)
    mov     r1, #DACR_ALL_MANAGER
    write_cp15 r3, TTBR0
    write_cp15 r1, DACR
    b       1f

    /*
     * These cores have no barrier for a control register. A return that depends on the value read
     * back waits for the write, and in one cache line no fetch falls between the three.
     */
    .balign 32
1:  write_cp15 r0, SCTLR
    read_cp15 r0, SCTLR
    sub     pc, lr, r0, lsr #32
end_routine mmu_enable_common

routine mmu_v6_caches_enable
    read_cp15 r0, SCTLR
    bic     r0, r0, #SCTLR_A
    orr     r0, r0, #SCTLR_U
    write_cp15 r0, SCTLR
    b       mmu_v4_caches_enable
end_routine mmu_v6_caches_enable

/* Leaves the return address in r12, the table in r3, and r0 = 0. */
    .macro  begin_v4_enable
    mov     r12, lr
    mov     r6, #SECTION_CACHED_V4
    bl      build_flat_section_map
    mov     r0, #0
    .endm

    .macro  finish_v4_enable
    bl      mmu_enable_common
    mov     r0, #0
    write_cp15 r0, TLBIALL
    mov     pc, r12
    .endm

routine mmu_v4_caches_enable
    begin_v4_enable
    write_cp15 r0, CP15DSB              /* the table is in memory before it is walked */
    write_cp15 r0, TLBIALL
    read_cp15 r0, SCTLR
    orr     r0, r0, #(SCTLR_I | SCTLR_RR)
    orr     r0, r0, #(SCTLR_P | SCTLR_D)
    finish_v4_enable
end_routine mmu_v4_caches_enable

routine mmu_fa_caches_enable
    begin_v4_enable
    write_cp15 r0, BOTH_CACHES_INVALIDATE
    write_cp15 r0, CP15DSB              /* the table is in memory before it is walked */
    write_cp15 r0, TLBIALL
    read_cp15 r0, SCTLR
    orr     r0, r0, #SCTLR_I
    finish_v4_enable
end_routine mmu_fa_caches_enable

/* A core with a protection unit in place of an MMU gets its caches and nothing else. */
routine mmu_v7_caches_enable
    allow_cp15_barriers r0, SCTLR
    mov     r12, lr
    read_cp15 r11, ID_MMFR0
    ands    r11, r11, #ID_MMFR0_VMSA
    movne   r6, #SECTION_CACHED_V7
    blne    build_flat_section_map

    mov     r2, #0
    write_cp15 r2, CP15DSB              /* the table is in memory before it is walked */
    cmp     r11, #0
    beq     2f                          /* without an MMU, this operation may be undefined */
    write_cp15 r2, TLBIALL

2:  read_cp15 r0, SCTLR
    bic     r0, r0, #SCTLR_TRE
    bic     r0, r0, #SCTLR_A
    orr     r0, r0, #(SCTLR_C | SCTLR_W | SCTLR_P | SCTLR_CP15BEN)
    orr     r0, r0, #(SCTLR_I | SCTLR_RR)
    orr     r0, r0, #SCTLR_U
    beq     1f

    orr     r0, r0, #SCTLR_M
    write_cp15 r3, TTBR0
    mov     r1, #DACR_FIRST_CLIENT
    write_cp15 r1, DACR
    read_cp15 r1, TTBCR                 /* short descriptors, and TTBR0 for every address */
    bic     r1, r1, #TTBCR_EAE
    bic     r1, r1, #(TTBCR_PD0 | TTBCR_N)
    write_cp15 r1, TTBCR

1:  write_cp15 r2, CP15ISB              /* the translation registers are in effect first */
    write_cp15 r0, SCTLR
    read_cp15 r0, SCTLR
    write_cp15 r2, CP15ISB              /* and SCTLR before the caller goes on */
    mov     pc, r12
end_routine mmu_v7_caches_enable

/*
 * Region 7 takes precedence over all others, so whatever they hold does not matter. Cacheable but
 * not bufferable, it writes through: mpu_v4_caches_clean reaches only part of an ARM946E-S's cache.
 */
routine mpu_v4_caches_enable
    mov     r0, #REGION_WHOLE_SPACE
    write_cp15 r0, MPU_D_REGION7
    write_cp15 r0, MPU_I_REGION7
    mov     r0, #REGION7
    write_cp15 r0, MPU_D_CACHEABLE
    write_cp15 r0, MPU_I_CACHEABLE
    mov     r0, #0
    write_cp15 r0, MPU_BUFFERABLE
    mov     r0, #REGION7_FULL_ACCESS
    write_cp15 r0, MPU_I_ACCESS
    write_cp15 r0, MPU_D_ACCESS

    mov     r1, #0
    write_cp15 r1, CP15DSB              /* earlier stores reach memory before it is cached */
    write_cp15 r1, ICIALLU
    write_cp15 r1, DCACHE_INVALIDATE
    read_cp15 r0, SCTLR
    orr     r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W | SCTLR_D)
    orr     r0, r0, #SCTLR_I
    write_cp15 r0, SCTLR
    write_cp15 r1, ICIALLU
    write_cp15 r1, DCACHE_INVALIDATE
    return
end_routine mpu_v4_caches_enable

routine mpu_v3_caches_enable
    mov     r0, #REGION_WHOLE_SPACE
    write_cp15 r0, MPU_D_REGION7
    mov     r0, #REGION7
    write_cp15 r0, MPU_D_CACHEABLE
    write_cp15 r0, MPU_BUFFERABLE
    mov     r0, #REGION7_FULL_ACCESS
    write_cp15 r0, MPU_D_ACCESS

    mov     r1, #0
    write_cp15 r1, V3_CACHE_INVALIDATE
    read_cp15 r0, SCTLR
    orr     r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W)
    write_cp15 r0, SCTLR
    write_cp15 r1, V3_CACHE_INVALIDATE
    return
end_routine mpu_v3_caches_enable
