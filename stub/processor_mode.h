// Tells the kernel what state the firmware kept the processor in, before and after the exit.
#pragma once

#include "stub/firmware.h"

// The control register is HSCTLR in HYP mode and SCTLR in any other.
struct ProcessorModeRecord {
    uint32_t entry_cpsr;
    uint32_t entry_sctlr;
    uint32_t exit_cpsr;
    uint32_t exit_sctlr;
};

// Installs the record, and refuses a processor without large physical addresses. After a
// failure nothing is left installed.
Status note_processor_mode_at_entry();

// Completes the record. Calls no firmware.
void note_processor_mode_after_exit();
