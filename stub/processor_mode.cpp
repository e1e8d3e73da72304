#include "stub/processor_mode.h"

#include "stub/console.h"
#include "stub/registers.h"

namespace {

constexpr uint32_t sctlr_mmu_enabled = 1 << 0;

bool is_hyp_mode(uint32_t cpsr)
{
    return (cpsr & 0x1F) == 0x1A;
}

uint32_t read_control_register(uint32_t cpsr)
{
    return is_hyp_mode(cpsr) ? read_hsctlr() : read_sctlr();
}

// The field is signed, so 8 to 15 are less than 5, the first value with long descriptors.
bool has_large_physical_addresses()
{
    const uint32_t vmsa_support = read_id_mmfr0() & 0xF;
    return vmsa_support >= 5 && vmsa_support <= 7;
}

} // namespace

Status note_processor_mode_at_entry()
{
    const uint32_t cpsr = read_cpsr();
    const uint32_t control = read_control_register(cpsr);
    stub_log(AT_INFO "Entering in %s mode with MMU %sabled\n", is_hyp_mode(cpsr) ? "HYP" : "SVC",
             (control & sctlr_mmu_enabled) != 0 ? "en" : "dis");

    Pool<ProcessorModeRecord> record;
    if (const Status status = record.allocate(); failed(status)) {
        stub_log(AT_ERROR "ERROR: allocate_pool() failed\n");
        return status;
    }
    processor_mode_record = record.get();
    record->entry_cpsr = cpsr;
    record->entry_sctlr = control;

    const Status status = install_configuration_table(ProcessorModeConfigTableGuid, record.get());
    if (failed(status)) {
        stub_log(AT_ERROR "ERROR: install_configuration_table() failed\n");
        return status;
    }

    if (!has_large_physical_addresses()) {
        stub_log(AT_ERROR "ERROR: This LPAE kernel is not supported by your CPU\n");
        remove_configuration_table(ProcessorModeConfigTableGuid);
        return Status::Unsupported;
    }

    record.release();
    return Status::Success;
}

void note_processor_mode_after_exit()
{
    const uint32_t cpsr = read_cpsr();
    processor_mode_record->exit_cpsr = cpsr;
    processor_mode_record->exit_sctlr = read_control_register(cpsr);
}
