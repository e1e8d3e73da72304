#include "stub/settings.h"

uint64_t runtime_va_base = 0x20000000;
uefi::SystemTable* firmware_system_table = nullptr;
bool flat_runtime_mapping = false;
FramebufferRequest framebuffer_request = {};
uefi::Guid ProcessorModeConfigTableGuid = uefi::guid("EF79E4AA-3C3D-4989-B902-07A943E550D2");
uefi::Guid FramebufferConfigTableGuid = uefi::guid("E03FC20A-85DC-406E-B90E-4AB502371D95");
ProcessorModeRecord* processor_mode_record = nullptr;
int32_t stub_log_level = 7;
bool opt_nokaslr = true;
bool opt_noinitrd = false;
bool opt_novamap = false;
bool opt_disable_early_pci_dma = false;
