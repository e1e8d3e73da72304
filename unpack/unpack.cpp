/*
 * Decodes the payload in one call, straight to its output address, and turns the decoder's result
 * into success or a text for the callback. unpack_payload stores its arguments first, because the
 * decoder's state comes from the heap whose bounds they set. A failure ends in a halt even when
 * the callback returns.
 */
#include "unpack/unpack.h"

#include "lib/bytes.h"
#include "unpack/halt.h"
#include "unpack/xz/decoder.h"

namespace {

constexpr uint32_t size_word_length = 4;

const char* failure_text(xz_ret result)
{
    // XZ_BUF_ERROR counts as corruption because the limit that the stream exceeded came from the
    // input's own size word.
    switch (result) {
    case XZ_MEM_ERROR:
        return "XZ decompressor ran out of memory";
    case XZ_FORMAT_ERROR:
        return "Input is not in the XZ format (wrong magic bytes)";
    case XZ_OPTIONS_ERROR:
        return "Input was encoded with settings that are not supported by this XZ decoder";
    case XZ_DATA_ERROR:
    case XZ_BUF_ERROR:
        return "XZ-compressed data is corrupt";
    default:
        return "Bug in the XZ decompressor";
    }
}

xz_ret decode(xz_buf buffers)
{
    xz_crc32_init();
    xz_dec* state = xz_dec_init(XZ_SINGLE, 0);
    if (state == nullptr)
        return XZ_MEM_ERROR;

    const xz_ret result = xz_dec_run(state, &buffers);
    // The state is released after a failed run too, which keeps the allocation count balanced.
    xz_dec_end(state);
    return result;
}

} // namespace

int unpack_xz_buffer(const uint8_t* input, uint32_t input_length, uint8_t* output,
                     ErrorCallback error_callback)
{
    // The head made room for this many bytes and no more.
    const uint32_t output_size =
        input_length >= size_word_length ? load_le32(input + input_length - size_word_length) : 0;

    // The input size still includes the size word; the decoder stops behind the footer and leaves
    // it unread.
    const xz_ret result = decode({
        .in = input,
        .in_pos = 0,
        .in_size = input_length,
        .out = output,
        .out_pos = 0,
        .out_size = output_size,
    });
    if (result == XZ_STREAM_END)
        return 0;

    error_callback(failure_text(result));
    return -1;
}

void unpack_payload(uint8_t* output, uintptr_t heap_start, uintptr_t heap_end,
                    uint32_t machine_number)
{
    const RelocatedPointerTable& table = relocated_pointers;
    *table.output_address = reinterpret_cast<uintptr_t>(output);
    *table.heap_start = heap_start;
    *table.heap_end = heap_end;
    *table.machine_number = machine_number;

    boot_putstr("Uncompressing Kelpo...");
    const auto length = static_cast<uint32_t>(table.payload_end - table.payload_start);
    if (unpack_xz_buffer(table.payload_start, length, output, table.error_callback) != 0)
        halt_with_message("decompressor returned an error");
    boot_putstr(" done, booting the kernel.\n");
}
