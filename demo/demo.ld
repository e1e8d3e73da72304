/* A flat program that runs wherever it lies. */

ENTRY(demo_start)

SECTIONS
{
    .text 0 : { *(.start) *(.text .text.* .rodata .rodata.*) . = ALIGN(4); }
    .data : { *(.data .data.* .bss .bss.* .got) }
    /DISCARD/ : { *(.ARM.exidx*) }
}

demo_size = SIZEOF(.text);

ASSERT(SIZEOF(.data) == 0, "nothing clears or relocates data for the demo kernel")
