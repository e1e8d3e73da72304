#include "unpack/heap.h"

#include "lib/bytes.h"
#include "unpack/globals.h"

void* heap_alloc(int32_t size)
{
    if (size < 0)
        return nullptr;

    uintptr_t& next = *relocated_pointers.alloc_next;
    const uintptr_t block = align_up(next != 0 ? next : *relocated_pointers.heap_start, 4);
    next = block + size;

    // An end of 0 wraps to the highest address, which is how it comes to mean no limit.
    if (next > *relocated_pointers.heap_end - 1)
        return nullptr;

    ++*relocated_pointers.alloc_count;
    return reinterpret_cast<void*>(block);
}

void heap_release(void* /*block*/)
{
    if (--*relocated_pointers.alloc_count == 0)
        *relocated_pointers.alloc_next = *relocated_pointers.heap_start;
}
