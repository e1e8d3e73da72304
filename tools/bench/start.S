/*
 * Where the benchmark's kernel jumps with its first instruction.
 */

#include "demo/semihosting.inc"

#define CNTVCT              1, r0, r1, c14

    .section .start, "ax"

routine bench_start
    bl      read_ticks
    ldr     sp, =stack_top
    bl      run_reference
    exit_emulator
end_routine bench_start

/*
 * Out: r0, r1 = ticks since reset.
 */
routine read_ticks
    armv7   mrrc p15, CNTVCT
    return
end_routine read_ticks
