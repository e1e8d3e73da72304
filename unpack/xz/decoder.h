// Decodes one .xz stream from memory into memory, in a single call.
//
// Accepted are the check types None and CRC32, and LZMA2 with or without the ARM branch filter
// in front. The output doubles as the dictionary, so only the decoder's state needs the heap.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum xz_mode {
    XZ_SINGLE = 0,
};

enum xz_ret {
    XZ_OK = 0, // between the steps of the decoder; xz_dec_run never ends with it
    XZ_STREAM_END = 1,
    XZ_UNSUPPORTED_CHECK = 2, // this and the next two cannot arise in single-call mode
    XZ_MEM_ERROR = 3,
    XZ_MEMLIMIT_ERROR = 4,
    XZ_FORMAT_ERROR = 5,  // wrong magic bytes
    XZ_OPTIONS_ERROR = 6, // a check type, filter or flag that is not supported
    XZ_DATA_ERROR = 7,    // corrupt or cut short
    XZ_BUF_ERROR = 8,     // the stream holds more than the output takes
};

struct xz_buf {
    const uint8_t* in;
    size_t in_pos;
    size_t in_size;
    uint8_t* out;
    size_t out_pos;
    size_t out_size;
};

struct xz_dec;

// Fills the CRC table. Must come before xz_dec_run.
void xz_crc32_init();

// Returns null when the heap is too small. Single-call mode ignores the dictionary limit.
[[nodiscard]] xz_dec* xz_dec_init(xz_mode mode, uint32_t dictionary_limit);

// Stops directly behind the stream's footer. The positions advance only on XZ_STREAM_END.
[[nodiscard]] xz_ret xz_dec_run(xz_dec* state, xz_buf* buffers);

void xz_dec_end(xz_dec* state);
