// The stub's only variables. Nothing clears or relocates data on the firmware's road, so each
// has its initial value stored in the data section, at a place that the linker script assigns.
#pragma once

#include "stub/uefi/services.h"

struct ProcessorModeRecord;

// The graphics mode asked for with "video=efifb:".
struct FramebufferRequest {
    enum class Kind : uint32_t {
        None = 0,
        ModeNumber = 1,
        Resolution = 2,
        Largest = 3,
        List = 4,
    };

    Kind kind;
    uint32_t mode_or_width;
    uint32_t height;
    int32_t pixel_format; // a uefi::PixelFormat, or negative for any
    uint8_t depth;        // 0 for any
};

extern uint64_t runtime_va_base; // the first virtual address given to a runtime region
extern uefi::SystemTable* firmware_system_table;
extern bool flat_runtime_mapping; // runtime regions keep their physical addresses
extern FramebufferRequest framebuffer_request;
extern uefi::Guid ProcessorModeConfigTableGuid;
extern uefi::Guid FramebufferConfigTableGuid;
extern ProcessorModeRecord* processor_mode_record;
extern int32_t stub_log_level; // a message is shown when its level is below this
extern bool opt_nokaslr;       // always set: the stub never draws a random address
extern bool opt_noinitrd;
extern bool opt_novamap;
extern bool opt_disable_early_pci_dma;
