// Whether the firmware checks what it boots.
#pragma once

#include "stub/uefi/types.h"

enum SecureBootState {
    secure_boot_unknown = 1,
    secure_boot_disabled = 2,
    secure_boot_enabled = 3,
};

// The vendor of "MokSBStateRT", by which a boot loader says that it has switched validation off.
constexpr uefi::Guid MokStateVendorGuid = uefi::guid("605DAB50-E046-4300-ABB6-3DD810DD8B23");

[[nodiscard]] SecureBootState query_secure_boot_state();
