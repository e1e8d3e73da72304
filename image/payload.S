/*
 * All that depends on the kernel being packed. tools/pack-image assembles this anew for each
 * image, beside the compressed kernel, and defines KERNEL_SIZE and KERNEL_BSS_SIZE.
 */

#include "image/layout.h"

#define KERNEL_LAYOUT_TAG   0x5A534C4B

/*
 * Tells a boot loader how much room the kernel and the unpacking take. An entry is its length
 * in words, a tag and data; a length of 0 ends the table. The image itself never reads it.
 */
    .section .extension_table, "a"
    .balign 4
    .global LoaderExtensionTable
LoaderExtensionTable:
1:  .long   (2f - 1b) / 4
    .long   KERNEL_LAYOUT_TAG
    .long   payload_size_word
    .long   KERNEL_BSS_SIZE
    .long   KERNEL_OFFSET
    .long   HEAP_SIZE
2:  .long   0
    .size   LoaderExtensionTable, . - LoaderExtensionTable

/* Neither the stream nor the word behind it is aligned. */
    .section .payload, "a"
    .global payload_xz_stream, payload_size_word, payload_end
payload_xz_stream:
    .incbin "kernel.xz"
payload_size_word:
    .4byte  KERNEL_SIZE
payload_end:
