// The benchmark's yardstick: liblzma on the bare machine, decoding the stream that was just booted.

#include <lzma.h>
#include <string.h>

// bench.py loads one of these, and reads it back after the run.
struct Job {
    uint64_t boot_ticks;
    uint64_t reference_ticks;
    uint32_t decoded_size; // 0 when liblzma has failed
    uint32_t stream_size;
    uint8_t stream[];
};

extern "C" {

extern Job job;
extern uint8_t output[], output_end[], heap[];

uint64_t read_ticks();

void run_reference(uint64_t boot_ticks)
{
    uint64_t memory_limit = UINT64_MAX;
    size_t in_pos = 0;
    size_t out_pos = 0;

    const uint64_t start = read_ticks();
    const lzma_ret result =
        lzma_stream_buffer_decode(&memory_limit, 0, nullptr, job.stream, &in_pos, job.stream_size,
                                  output, &out_pos, output_end - output);
    job.reference_ticks = read_ticks() - start;
    job.boot_ticks = boot_ticks;
    job.decoded_size = result == LZMA_OK ? out_pos : 0;
}

// What liblzma needs of a C library, at no cost that it would not have on a real system.

void* malloc(size_t size)
{
    static uint8_t* next = heap;
    uint8_t* block = next;
    next += (size + 7) & ~7U;
    return block;
}

// The emulator's RAM starts out zero, and no block is used twice.
void* calloc(size_t count, size_t size)
{
    return malloc(count * size);
}

void free(void* /*block*/) {}

// It copies every byte from its dictionary to the output, so the image's bytewise routine would
// make it look slower than it is. The linker sends its calls here.
void* __wrap_memcpy(void* destination, const void* source, size_t size)
{
    struct Block {
        uint32_t words[8];
    };

    auto* to = static_cast<Block*>(destination);
    const auto* from = static_cast<const Block*>(source);
    if ((reinterpret_cast<uintptr_t>(to) | reinterpret_cast<uintptr_t>(from)) % 4 == 0) {
        for (; size >= sizeof(Block); size -= sizeof(Block))
            *to++ = *from++;
    }
    memmove(to, from, size);
    return destination;
}

} // extern "C"
