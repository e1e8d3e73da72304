// The fixed numbers of the image's layout, shared by the sources, the linker script and the packer.
#pragma once

// The word at 0x24, by which a boot loader and the packer know an image.
#define BOOT_MAGIC 0x016F2818

#define HEADERS_SIZE 0x1000
#define SECTION_ALIGNMENT 0x1000
#define FILE_ALIGNMENT 0x200

#define STACK_SIZE 0x1000
#define HEAP_SIZE 0x10000

// The kernel runs this far above the start of RAM, with the translation table directly below it.
#define KERNEL_OFFSET 0x8000
#define TRANSLATION_TABLE_SIZE 0x4000

// What the firmware stub reserves from there on, for the kernel and its zero-initialised data.
#define MAX_KERNEL_FOOTPRINT 0x1FFB000

// An image in the kernel's way moves to (kernel end + slack), rounded down to the alignment.
#define RELOCATION_SLACK 0x900
#define RELOCATION_ALIGNMENT 0x100
