// The unpacker's variables, and the table through which it reaches them.
#pragma once

#include <stdint.h>

// Exists in memory only. The boot head clears it before it calls unpack_payload.
struct UnpackGlobals {
    uintptr_t heap_end; // exclusive; 0 means no limit
    uintptr_t heap_start;
    uintptr_t output_address; // this and the next are recorded for a debugger
    uint32_t machine_number;
    uint32_t crc32_table[256];
    int32_t alloc_count;  // blocks not yet released
    uintptr_t alloc_next; // 0 until the first allocation
};

using ErrorCallback = void (*)(const char* message);

// The file holds link addresses. The boot head adds the load offset to every word, so code that
// runs before that, like the RAM-start probe, must not use the table.
struct RelocatedPointerTable {
    const uint8_t* payload_end; // the byte behind the size word
    uintptr_t* alloc_next;
    const uint8_t* payload_start;
    int32_t* alloc_count;
    uint32_t* crc32_table;
    uintptr_t* heap_end;
    ErrorCallback error_callback;
    uintptr_t* output_address;
    uint32_t* machine_number;
    uintptr_t* heap_start;
};

extern RelocatedPointerTable relocated_pointers;

constexpr RelocatedPointerTable pointers_to(UnpackGlobals& globals, const uint8_t* payload_start,
                                            const uint8_t* payload_end, ErrorCallback on_error)
{
    return {
        .payload_end = payload_end,
        .alloc_next = &globals.alloc_next,
        .payload_start = payload_start,
        .alloc_count = &globals.alloc_count,
        .crc32_table = globals.crc32_table,
        .heap_end = &globals.heap_end,
        .error_callback = on_error,
        .output_address = &globals.output_address,
        .machine_number = &globals.machine_number,
        .heap_start = &globals.heap_start,
    };
}
