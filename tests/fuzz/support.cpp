#include "tests/host/fake_firmware.h"

#include <cstdio>
#include <cstdlib>

// libFuzzer keeps the input that makes a program abort.
void report_breach(const std::string& what)
{
    fprintf(stderr, "%s\n", what.c_str());
    abort();
}
