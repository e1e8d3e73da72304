/*
 * Makes each kind of call of an image's hypervisor stub. Starts in HYP mode. A test appends the
 * addresses of three routines, and reads the results from behind them.
 */

#include "demo/semihosting.inc"
#include "head/head.inc"

#define HYP_STUB_SETUP          0
#define HYP_SET_VECTOR_BASE     4
#define HYP_RUN_AT_ADDRESS      8
#define RESULTS                 12

    .macro  call routine
    ldr     r12, .Lparameters + \routine
    armv7   blx r12
    .endm

    .text

routine _start
    adr     r10, .Lparameters + RESULTS
    call    HYP_STUB_SETUP
    enter_supervisor_mode

    mov     r0, #2
    mov     r1, #0x55
    armv7   hvc 0
    stmia   r10!, {r0, r1}

    adr     r0, .Lreport_mode
    call    HYP_RUN_AT_ADDRESS
    mrs     r1, cpsr
    stmia   r10!, {r0, r1}

    adr     r0, .Lvectors
    call    HYP_SET_VECTOR_BASE
    stmia   r10!, {r0, r1}
    armv7   hvc 0
    str     r0, [r10]
    exit_emulator

.Lreport_mode:
    mrs     r0, cpsr
    armv7   eret
end_routine _start

    .ltorg
    .balign HYP_VECTORS_ALIGNMENT
.Lvectors:
    .rept   5
    b       .
    .endr
    read_cp15 r0, HVBAR
    armv7   eret
.Lparameters:
