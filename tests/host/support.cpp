#include "tests/host/support.h"

void uefi::PrintTo(Status status, std::ostream* stream)
{
    *stream << "status 0x" << hex(static_cast<uint32_t>(status));
}

void report_breach(const std::string& what)
{
    ADD_FAILURE() << what;
}
