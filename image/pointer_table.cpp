// The only addresses that the unpacker does not compute from the program counter.

#include "unpack/globals.h"
#include "unpack/halt.h"

extern "C" const uint8_t payload_xz_stream[], payload_end[];

static_assert(sizeof(UnpackGlobals) == 1048, "the stack and the heap follow at fixed distances");
static_assert(sizeof(RelocatedPointerTable) == 40, "the settings follow at a fixed distance");

[[gnu::section(".bss.unpack_globals")]] constinit UnpackGlobals unpack_globals = {};

[[gnu::section(".pointer_table")]] constinit RelocatedPointerTable relocated_pointers =
    pointers_to(unpack_globals, payload_xz_stream, payload_end, halt_with_message);
