/*
 * The processor registers that the stub reads.
 * Each routine: Out: r0 = the register.
 */

#include "head/arm.inc"

    .text

routine read_cpsr
    mrs     r0, cpsr
    return
end_routine read_cpsr

    .macro  reader name, register:vararg
routine \name
    read_cp15 r0, \register
    return
end_routine \name
    .endm

    reader  read_sctlr, SCTLR
    reader  read_hsctlr, HSCTLR
    reader  read_id_mmfr0, ID_MMFR0
