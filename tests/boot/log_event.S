/*
 * Goes in front of a PE entry point, and runs on into it. Asks for the TPM event log, from which
 * moment the firmware also writes each event to the final-events table, and then logs one.
 * A failure waits for ever.
 */

#include "head/arm.inc"

#define SYSTEM_BOOT_SERVICES        0x3C
#define BOOT_LOCATE_PROTOCOL        0xAC
#define TCG2_GET_EVENT_LOG          4
#define TCG2_HASH_LOG_EXTEND_EVENT  8
#define FORMAT_CRYPTO_AGILE         2
#define EVENT_PCR                   9
#define EVENT_TYPE_IPL              0xD

/* The frame holds the arguments that go on the stack, and behind them the results. */
#define RESULTS                     24
#define FRAME_SIZE                  48

    .macro  call table, slot
    ldr     r12, [\table, #\slot]
    armv7   blx r12
    cmp     r0, #0
    bne     .
    .endm

    .text

routine _start
    push    {r0, r1, r4-r8, lr}
    sub     sp, sp, #FRAME_SIZE

    ldr     r4, [r1, #SYSTEM_BOOT_SERVICES]
    adr     r0, .Ltcg2_guid
    mov     r1, #0
    add     r2, sp, #RESULTS
    call    r4, BOOT_LOCATE_PROTOCOL
    ldr     r4, [sp, #RESULTS]

    mov     r0, r4
    mov     r1, #FORMAT_CRYPTO_AGILE
    add     r2, sp, #RESULTS
    add     r3, sp, #(RESULTS + 8)
    add     r5, sp, #(RESULTS + 16)
    str     r5, [sp]
    call    r4, TCG2_GET_EVENT_LOG

    /* No flags in r2 and r3. On the stack: the data's address and size, 64 bits each; the event. */
    mov     r0, r4
    mov     r2, #0
    mov     r3, #0
    adr     r5, .Ltext
    mov     r6, #0
    mov     r7, #(.Levent_end - .Ltext)
    mov     r8, #0
    adr     r12, .Levent
    stmia   sp, {r5-r8, r12}
    call    r4, TCG2_HASH_LOG_EXTEND_EVENT

    add     sp, sp, #FRAME_SIZE
    pop     {r0, r1, r4-r8, lr}
    b       .Lentry_point
end_routine _start

.Ltcg2_guid:
    .long   0x607F766C
    .short  0x7455, 0x42BE
    .byte   0x93, 0x0B, 0xE4, 0xD7, 0x6D, 0xB2, 0x72, 0x0F

/* EFI_TCG2_EVENT, which is packed: its size; its header's size, version, PCR and type; the data. */
.Levent:
    .long   .Levent_end - .Levent
1:  .long   .Ltext - 1b
    .short  1
    .4byte  EVENT_PCR, EVENT_TYPE_IPL
.Ltext:
    .ascii  "Just before the stub"
.Levent_end:

    .balign 4
.Lentry_point:
