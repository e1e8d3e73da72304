/*
 * unpack() lays the stream and its size word out as a payload, has prepare_unpacker() reset one
 * static set of globals, lends those globals a heap, then decodes while error text gathers in a
 * static string. ask_liblzma() uses none of that state, so its verdict on a stream is independent.
 * Since the globals, relocated_pointers and the error text are shared, runs must not overlap.
 */
#include "tests/host/fake_head.h"

#include "unpack/halt.h"
#include "unpack/unpack.h"

#include <cstdio>
#include <cstdlib>

RelocatedPointerTable relocated_pointers;

void boot_putstr(const char* /*text*/) {}

void halt_with_message(const char* message)
{
    fputs(message, stderr);
    abort();
}

UnpackGlobals& prepare_unpacker(const Bytes& payload, ErrorCallback on_error)
{
    // Static because the caller keeps a reference to it after the return.
    static UnpackGlobals globals;
    globals = {};
    relocated_pointers =
        pointers_to(globals, payload.data(), payload.data() + payload.size(), on_error);
    return globals;
}

Bytes payload_of(Bytes stream, uint32_t size)
{
    // Lowest byte first: 0x12345678 is appended as 78 56 34 12.
    for (int shift = 0; shift < 32; shift += 8)
        stream.push_back(size >> shift);
    stream.shrink_to_fit();
    return stream;
}

Unpacked unpack(const Bytes& stream, uint32_t size, uint32_t heap_size)
{
    // Static so that the callback below can reach it without a capture.
    static std::string error;
    error.clear();

    Bytes heap(heap_size, 0xA5);
    UnpackGlobals& globals = prepare_unpacker();
    globals.heap_start = reinterpret_cast<uintptr_t>(heap.data());
    globals.heap_end = globals.heap_start + heap_size;

    // The output starts at an odd address, which also keeps an empty one from being null.
    const Bytes payload = payload_of(stream, size);
    Bytes output(1 + size);
    const int result = unpack_xz_buffer(payload.data(), payload.size(), output.data() + 1,
                                        [](const char* text) { error += text; });
    // Error text must come with -1 and silence with 0.
    if (result != (error.empty() ? 0 : -1) || globals.alloc_count != 0)
        halt_with_message("a wrong result, or a heap that is not empty");
    return {error, {output.begin() + 1, output.end()}};
}

Opinion ask_liblzma(const Bytes& stream, uint32_t room, uint32_t flags)
{
    constexpr uint64_t memory_limit = 128 << 20;

    Bytes output(room);
    lzma_stream coder = LZMA_STREAM_INIT;
    if (lzma_stream_decoder(&coder, memory_limit, flags) != LZMA_OK)
        halt_with_message("liblzma does not start");
    coder.next_in = stream.data();
    coder.avail_in = stream.size();
    coder.next_out = output.data();
    coder.avail_out = output.size();

    // Output that runs out of room does not end in LZMA_STREAM_END either, so it counts as not
    // accepted.
    const lzma_ret result = lzma_code(&coder, LZMA_FINISH);
    output.resize(coder.total_out);
    lzma_end(&coder);
    return {result == LZMA_STREAM_END, output};
}
