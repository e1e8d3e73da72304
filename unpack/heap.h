// A bump allocator over the heap that the boot head places above its stack.
#pragma once

#include <stdint.h>

// Returns a block aligned to 4 bytes, or null. A block must end strictly below the heap's end,
// and a request that does not fit has still used up its space.
[[nodiscard]] void* heap_alloc(int32_t size);

// The whole heap becomes free again with the last live block, and none of it before.
void heap_release(void* block);
