@ The first page of the file, which is three things at once: code for a boot loader to jump to,
@ a header for it to read, and the DOS and PE/COFF headers for UEFI firmware.
@
@ The image is linked at 0 and lies in the file as it does in memory, so a symbol's value is also
@ its file offset and its relative virtual address.

#include "cpu/macros.inc"
#include "image/layout.h"

#define BOOT_MAGIC              0x016F2818
#define ENDIANNESS_FLAG         0x04030201
#define EXTENSION_TABLE_MARKER  0x45454545

#define IMAGE_FILE_MACHINE_THUMB        0x01C2
#define IMAGE_FILE_EXECUTABLE_IMAGE     0x0002
#define IMAGE_FILE_LINE_NUMS_STRIPPED   0x0004
#define IMAGE_FILE_32BIT_MACHINE        0x0100
#define IMAGE_FILE_DEBUG_STRIPPED       0x0200
#define PE32_MAGIC                      0x010B
#define IMAGE_SUBSYSTEM_EFI_APPLICATION 10
#define DATA_DIRECTORY_COUNT            6

#define IMAGE_SCN_CNT_CODE              0x00000020
#define IMAGE_SCN_CNT_INITIALIZED_DATA  0x00000040
#define IMAGE_SCN_MEM_EXECUTE           0x20000000
#define IMAGE_SCN_MEM_READ              0x40000000
#define IMAGE_SCN_MEM_WRITE             0x80000000

.macro pe_section name, start, virtual_size, raw_size, characteristics:vararg
0:      .ascii  "\name"
        .org    0b + 8
        .word   \virtual_size           @ VirtualSize
        .word   \start                  @ VirtualAddress
        .word   \raw_size               @ SizeOfRawData
        .word   \start                  @ PointerToRawData
        .word   0, 0                    @ PointerToRelocations, PointerToLinenumbers
        .short  0, 0                    @ NumberOfRelocations, NumberOfLinenumbers
        .word   \characteristics
.endm

        .section .header, "ax"

routine image_start
        eor     r5, r5, #0x4D000        @ its first two bytes read "MZ"
        eor     r5, r5, #0x4D000        @ and this undoes it
        .rept   6
        mov     r0, r0
        .endr
        b       boot_start              @ at 0x20, where some boot loaders enter
end_routine image_start

record boot_header
        .word   BOOT_MAGIC
        .word   0                       @ load address: none in particular
        .word   file_end
        .word   ENDIANNESS_FLAG
        .word   EXTENSION_TABLE_MARKER
        .word   image_extension_table
        .word   pe_signature            @ at 0x3C: the DOS header's e_lfanew
end_record boot_header

pe_signature:
        .ascii  "PE\0\0"

coff_header:
        .short  IMAGE_FILE_MACHINE_THUMB
        .short  2                       @ NumberOfSections
        .word   0                       @ TimeDateStamp
        .word   0, 0                    @ PointerToSymbolTable, NumberOfSymbols
        .short  section_headers - optional_header
        .short  IMAGE_FILE_EXECUTABLE_IMAGE | IMAGE_FILE_LINE_NUMS_STRIPPED | \
                IMAGE_FILE_32BIT_MACHINE | IMAGE_FILE_DEBUG_STRIPPED

optional_header:
        .short  PE32_MAGIC
        .byte   0x02, 0x14              @ Major, MinorLinkerVersion
        .word   text_size               @ SizeOfCode
        .word   data_virtual_size       @ SizeOfInitializedData
        .word   0                       @ SizeOfUninitializedData
        .word   uefi_image_entry        @ AddressOfEntryPoint
        .word   text_start              @ BaseOfCode
        .word   data_start              @ BaseOfData
        .word   0                       @ ImageBase
        .word   PE_SECTION_ALIGNMENT
        .word   PE_FILE_ALIGNMENT
        .short  0, 0                    @ Major, MinorOperatingSystemVersion
        .short  3, 0                    @ Major, MinorImageVersion
        .short  0, 0                    @ Major, MinorSubsystemVersion
        .word   0                       @ Win32VersionValue
        .word   image_end               @ SizeOfImage
        .word   text_start              @ SizeOfHeaders
        .word   0                       @ CheckSum
        .short  IMAGE_SUBSYSTEM_EFI_APPLICATION
        .short  0                       @ DllCharacteristics
        .word   0, 0, 0, 0              @ stack and heap, reserve and commit
        .word   0                       @ LoaderFlags
        .word   DATA_DIRECTORY_COUNT    @ all empty; signing fills in the fifth
        .zero   DATA_DIRECTORY_COUNT * 8

section_headers:
        pe_section .text, text_start, text_size, text_size, \
                IMAGE_SCN_CNT_CODE | IMAGE_SCN_MEM_EXECUTE | IMAGE_SCN_MEM_READ
        pe_section .data, data_start, data_virtual_size, data_raw_size, \
                IMAGE_SCN_CNT_INITIALIZED_DATA | IMAGE_SCN_MEM_READ | IMAGE_SCN_MEM_WRITE

        .word   0xE320F000, 0xE320F000  @ two NOPs, never executed

@ For boot loaders only: nothing in the image reads it.
        .section .extension_table, "a"
        .balign 4

record image_extension_table
0:      .word   (1f - 0b) / 4
        .ascii  "KQSZ"
        .word   inflated_size_trailer
        .word   QUARN_LOADER_SIZE_WORD
        .word   TEXT_OFFSET
        .word   BOOT_HEAP_SIZE
1:      .word   0                       @ no further tag
end_record image_extension_table
