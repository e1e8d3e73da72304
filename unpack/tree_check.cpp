#include "unpack/tree_check.h"

#include <libfdt.h>

namespace {

// For an offset at which fdt_next_tag has found a property, and so has read this word itself.
int32_t property_length(const void* tree, int offset)
{
    const void* word = fdt_offset_ptr(tree, offset + FDT_TAGSIZE, sizeof(fdt32_t));
    return static_cast<int32_t>(fdt32_ld(static_cast<const fdt32_t*>(word)));
}

} // namespace

bool is_safe_to_walk(const void* tree)
{
    // The library reads the block by words without looking at its alignment.
    if (fdt_off_dt_struct(tree) % FDT_TAGSIZE != 0)
        return false;

    // It accepts a small negative length, and one of -12 leads it back to the same tag for ever.
    // Where it does see damage, the next offset is a negative error code.
    for (int offset = 0, next = 0;; offset = next) {
        const uint32_t tag = fdt_next_tag(tree, offset, &next);
        if (next <= offset || (tag == FDT_PROP && property_length(tree, offset) < 0))
            return false;
        if (tag == FDT_END)
            return true;
    }
}
