#include "stub/secure_boot.h"

#include "stub/console.h"
#include "stub/firmware.h"

namespace {

Status read_byte_variable(const char16_t* name, const uefi::Guid& vendor, uint8_t& value,
                          uint32_t* attributes = nullptr)
{
    uefi::Uintn size = sizeof value;
    return runtime_services().get_variable(name, &vendor, attributes, &size, &value);
}

// A stored variable could have been left by anyone, so only a volatile one is believed.
bool loader_switched_validation_off()
{
    uint8_t state = 0;
    uint32_t attributes = 0;
    return !failed(read_byte_variable(u"MokSBStateRT", MokStateVendorGuid, state, &attributes)) &&
           (attributes & uefi::variable_non_volatile) == 0 && state == 1;
}

} // namespace

SecureBootState query_secure_boot_state()
{
    uint8_t secure_boot = 0;
    const Status status = read_byte_variable(u"SecureBoot", uefi::EFI_GLOBAL_VARIABLE, secure_boot);
    if (status == Status::NotFound)
        return secure_boot_disabled;
    if (failed(status)) {
        stub_log(AT_ERROR "ERROR: Could not determine UEFI Secure Boot status.\n");
        return secure_boot_unknown;
    }

    uint8_t setup_mode = 0;
    ignore(read_byte_variable(u"SetupMode", uefi::EFI_GLOBAL_VARIABLE, setup_mode));
    if (secure_boot == 0 || setup_mode == 1 || loader_switched_validation_off())
        return secure_boot_disabled;

    stub_log(AT_INFO "UEFI Secure Boot is enabled.\n");
    return secure_boot_enabled;
}
