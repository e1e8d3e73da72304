/*
 * The layout of the boot image, in the file and in memory, and the rules that it must obey.
 * Goes through the C preprocessor.
 */

#include "image/layout.h"

#define SETTINGS_SIZE 82
#define SETTING(name) KEEP(*(.data.name))

OUTPUT_ARCH(arm)
ENTRY(boot_entry)

/* The hooks that lib/ and libfdt's stack protector expect to find. */
__aeabi_idiv0 = div_by_zero_halt;
__stack_chk_fail = stack_guard_halt;
__stack_chk_guard = stack_guard_value;

SECTIONS
{
    .header 0 : { KEEP(*(.header)) }

    .text HEADERS_SIZE : {
        KEEP(*(.head.boot))
        KEEP(*(.head.cache_control))
        runs_after_move_end = .;
        KEEP(*(.head.hand_over))
        KEEP(*(.head.cache_enable))
        KEEP(*(.head.hyp_stub))

        /* All of our own routines stay, called or not; the LZMA SDK's unused ones are dropped. */
        KEEP(*(.text))
        *(.text.*)
    }
    .extension_table : { KEEP(*(.extension_table)) }
    .rodata : { *(.rodata .rodata.*) }
    .payload : { KEEP(*(.payload)) }

    .data ALIGN(SECTION_ALIGNMENT) : {
        data_start = .;
        KEEP(*(.pointer_table))
        pointer_table_end = .;

        SETTING(runtime_va_base)
        SETTING(firmware_system_table)
        SETTING(flat_runtime_mapping)
        SETTING(framebuffer_request)
        SETTING(ProcessorModeConfigTableGuid)
        SETTING(FramebufferConfigTableGuid)
        SETTING(processor_mode_record)
        SETTING(stub_log_level)
        SETTING(opt_nokaslr)
        SETTING(opt_noinitrd)
        SETTING(opt_novamap)
        SETTING(opt_disable_early_pci_dma)
        . = pointer_table_end + SETTINGS_SIZE;

        . = ALIGN(4);
        stack_guard_slot = .;
        *(.got)
        got_end = .;

        . = ALIGN(FILE_ALIGNMENT);
        file_end = .;
    }

    .memory_only (NOLOAD) : {
        KEEP(*(.bss.unpack_globals))
        unpack_globals_end = .;
        . += STACK_SIZE;
        stack_top = .;
        . += HEAP_SIZE;
    }

    /* The firmware reserves SizeOfImage bytes, so that has to take in the heap. */
    pe_image_size = ALIGN(ABSOLUTE(.), FILE_ALIGNMENT);
    pe_code_size = ABSOLUTE(data_start) - HEADERS_SIZE;
    pe_data_file_size = ABSOLUTE(file_end) - ABSOLUTE(data_start);
    pe_data_memory_size = pe_image_size - ABSOLUTE(data_start);

    /* Gathered only to be refused below. */
    .stray_zeroed (NOLOAD) : { *(.bss .bss.* COMMON) }
    .stray_data : { *(.data .data.*) KEEP(*(.init_array .init_array.*)) }
    .stray_linkage : { *(.glue_7 .glue_7t .vfp11_veneer .v4_bx .iplt .igot.plt) }
    .rel.dyn : { *(.rel.got .rel.iplt) }

    /* For a debugger; none of it reaches the image. */
    .got.plt 0 (INFO) : { *(.got.plt) }
    .ARM.attributes 0 : { *(.ARM.attributes) }
    .debug_abbrev 0 : { *(.debug_abbrev) }
    .debug_aranges 0 : { *(.debug_aranges) }
    .debug_frame 0 : { *(.debug_frame) }
    .debug_info 0 : { *(.debug_info) }
    .debug_line 0 : { *(.debug_line) }
    .debug_line_str 0 : { *(.debug_line_str) }
    .debug_loclists 0 : { *(.debug_loclists) }
    .debug_rnglists 0 : { *(.debug_rnglists) }
    .debug_str 0 : { *(.debug_str) }
    /DISCARD/ : { *(.ARM.exidx* .ARM.extab* .comment .note.*) }
}

ASSERT(SIZEOF(.stray_zeroed) == 0, "zero-initialised data beside UnpackGlobals: nothing clears it")
ASSERT(SIZEOF(.stray_data) == 0,
       "a variable, pointer table or constructor beside the settings: nothing sets it up")
ASSERT(SIZEOF(.stray_linkage) == 0, "the linker added a veneer: all code must be plain A32")
ASSERT(SIZEOF(.rel.dyn) == 0, "a relocation is left for load time, when nothing applies it")
ASSERT(got_end - stack_guard_slot == 4,
       "a GOT slot beside the stack guard's: nothing relocates its absolute address")
ASSERT(stack_top % 8 == 0, "the procedure-call standard needs a stack aligned to 8 bytes")
ASSERT(head_entry == HEADERS_SIZE, "the boot header's branch must land on the first code byte")

/*
 * The head moves only when the kernel ends above prepare_and_unpack, which bounds the lowest
 * destination. The copy loop and the cache clean still run from the old place afterwards.
 */
ASSERT(runs_after_move_end <= prepare_and_unpack + RELOCATION_SLACK - RELOCATION_ALIGNMENT,
       "the move could overwrite head code that still runs from the old place")

/* The kernel may end right at prepare_and_unpack without causing a move. */
#define OUTLIVES_UNPACKING(symbol) \
    ASSERT(symbol >= prepare_and_unpack, "the kernel could overwrite what the head still needs")

OUTLIVES_UNPACKING(read_payload_size)
OUTLIVES_UNPACKING(HeadLayoutTable)
OUTLIVES_UNPACKING(HeadOffsetTable)
OUTLIVES_UNPACKING(cpu_cache_dispatch)
OUTLIVES_UNPACKING(leave_for_kernel)
OUTLIVES_UNPACKING(caches_enable)
OUTLIVES_UNPACKING(hyp_stub_vector_table)
OUTLIVES_UNPACKING(unpack_payload)

/* The firmware hand-over cleans from cpu_cache_dispatch up to its own last word. */
ASSERT(cpu_cache_dispatch < leave_for_kernel && leave_for_kernel < handover_stack_offset,
       "code that runs with the caches off would lie outside the range that is cleaned")
