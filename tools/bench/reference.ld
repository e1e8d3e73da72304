/* High in the RAM of QEMU's virt machine, clear of the boot. bench.py reads the symbols. */

ENTRY(bench_start)

SECTIONS
{
    .text 0x50000000 : { *(.start) *(.text .text.* .rodata .rodata.*) }
    .data : { *(.data .data.* .got .got.plt .bss .bss.*) }
    /DISCARD/ : { *(.ARM.exidx* .ARM.extab*) }
}

stack_top = 0x51000000;
job = 0x51000000;
output = 0x53000000;
output_end = 0x55000000;
heap = 0x55000000;

/* Never reached by a sound stream; a run that gets there starts over and fails. */
__stack_chk_guard = bench_start;
__stack_chk_fail = bench_start;
__aeabi_idiv0 = bench_start;
