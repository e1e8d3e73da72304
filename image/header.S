/*
 * The first 4 KB of the file: a boot loader's entry and header, laid over the DOS header of a
 * PE32 EFI application. The image is linked at 0, so a symbol's value is also its file offset
 * and its relative virtual address. The linker script works out the sizes.
 */

#include "image/layout.h"

#define BYTE_ORDER_MARK         0x04030201
#define EXTENSION_TABLE_MARK    0x45454545

#define PE_MACHINE_ARM          0x01C2
#define PE32_MAGIC              0x010B
#define PE_EFI_APPLICATION      10
#define PE_DATA_DIRECTORIES     6       /* the certificate table, for signing, is the fifth */
#define PE_FILE_FLAGS           0x0306  /* executable, 32-bit, no line numbers, no debug data */
#define PE_CODE_FLAGS           0x60000020      /* code: execute, read */
#define PE_DATA_FLAGS           0xC0000040      /* initialised data: read, write */

#define A32_NOP_HINT            0xE320F000

    .macro  pe_section name, address, memory_size, file_size, flags
    .ascii  "\name"
    .balign 8, 0
    .long   \memory_size                /* VirtualSize */
    .long   \address                    /* VirtualAddress */
    .long   \file_size                  /* SizeOfRawData */
    .long   \address                    /* PointerToRawData */
    .long   0, 0                        /* PointerToRelocations, PointerToLinenumbers */
    .short  0, 0                        /* NumberOfRelocations, NumberOfLinenumbers */
    .long   \flags                      /* Characteristics */
    .endm

    .section .header, "ax"
    .global boot_entry, BootHeader

BootHeader:
boot_entry:
    eor     r5, r5, #0x4D000            /* encodes as "MZ", which a PE loader looks for */
    eor     r5, r5, #0x4D000            /* and this one undoes it */
    .rept   6
    mov     r0, r0
    .endr
    b       head_entry

    .long   BOOT_MAGIC
    .long   boot_entry
    .long   file_end
    .long   BYTE_ORDER_MARK
    .long   EXTENSION_TABLE_MARK
    .long   LoaderExtensionTable
    .long   pe_signature - BootHeader

pe_signature:
    .ascii  "PE\0\0"

    .short  PE_MACHINE_ARM              /* Machine */
    .short  2                           /* NumberOfSections */
    .long   0                           /* TimeDateStamp */
    .long   0, 0                        /* PointerToSymbolTable, NumberOfSymbols */
    .short  section_table - optional_header     /* SizeOfOptionalHeader */
    .short  PE_FILE_FLAGS               /* Characteristics */

optional_header:
    .short  PE32_MAGIC                  /* Magic */
    .byte   2, 0x14                     /* linker version */
    .long   pe_code_size                /* SizeOfCode */
    .long   pe_data_memory_size         /* SizeOfInitializedData */
    .long   0                           /* SizeOfUninitializedData */
    .long   uefi_image_entry            /* AddressOfEntryPoint */
    .long   HEADERS_SIZE                /* BaseOfCode */
    .long   data_start                  /* BaseOfData */
    .long   0                           /* ImageBase */
    .long   SECTION_ALIGNMENT           /* SectionAlignment */
    .long   FILE_ALIGNMENT              /* FileAlignment */
    .short  0, 0                        /* operating system version */
    .short  1, 0                        /* image version */
    .short  0, 0                        /* subsystem version */
    .long   0                           /* Win32VersionValue */
    .long   pe_image_size               /* SizeOfImage */
    .long   HEADERS_SIZE                /* SizeOfHeaders */
    .long   0                           /* CheckSum */
    .short  PE_EFI_APPLICATION          /* Subsystem */
    .short  0                           /* DllCharacteristics */
    .long   0, 0, 0, 0                  /* stack and heap to reserve and to commit */
    .long   0                           /* LoaderFlags */
    .long   PE_DATA_DIRECTORIES         /* NumberOfRvaAndSizes */
    .space  PE_DATA_DIRECTORIES * 8

section_table:
    pe_section .text, HEADERS_SIZE, pe_code_size, pe_code_size, PE_CODE_FLAGS
    pe_section .data, data_start, pe_data_memory_size, pe_data_file_size, PE_DATA_FLAGS

    .long   A32_NOP_HINT, A32_NOP_HINT  /* fill, never executed */
    .org    HEADERS_SIZE
    .size   BootHeader, . - BootHeader
