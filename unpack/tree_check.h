// What the packaged libfdt takes on trust in a device tree's structure block. Both roads ask here
// before they let it walk a tree from outside.
#pragma once

// Whether the block is aligned and leads, tag by tag, to its end tag, with no property of negative
// length on the way. The tree must start with a header. Runs on ARMv4, and uses no variable.
[[nodiscard]] bool is_safe_to_walk(const void* tree);
