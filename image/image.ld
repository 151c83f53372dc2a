/* The layout of the image, in the file and in memory. Preprocessed before use.
 *
 * The code is in four output sections, because cmake/check_image.cmake gives each its own rights:
 *   .start     assembly that needs no stack
 *   .early     compiled code that may run before the global offset table is fixed up
 *   .unpack    compiled code that runs only after that
 *   .efi_stub  compiled code that runs only under UEFI firmware, and so needs ARMv5T
 */

#include "cpu/registers.h"
#include "image/layout.h"

OUTPUT_FORMAT("elf32-littlearm")
ENTRY(image_start)

SECTIONS
{
  .header 0 : { KEEP(*(.header)) }

  . = ALIGN(PE_SECTION_ALIGNMENT);
  text_start = .;

  .start : {
    KEEP(*(.start.boot))
    KEEP(*(.start.cache_on))
    KEEP(*(.start.cache_dispatch))
    KEEP(*(.start.cache_off))
    KEEP(*(.start.cache_flush))
    cache_routines_end = .;
    KEEP(*(.start.hand_off))
    KEEP(*(.start.uefi_reentry))
    KEEP(*(.start.hyp_stub))
  } =0x0000A0E1 /* gaps hold "mov r0, r0"; a fill pattern is written high byte first */

  .unpack : { *libunpack.a:(.text .text.*) *libxz_embedded.a:(.text .text.*) }
  .efi_stub : { *libefi_stub.a:(.text .text.*) }
  .early : { *(.text .text.*) }

  .extension_table : { KEEP(*(.extension_table)) }
  .rodata : { *(SORT_BY_ALIGNMENT(.rodata*)) . = ALIGN(4); }
  .payload : { KEEP(*(.payload)) }

  . = ALIGN(PE_SECTION_ALIGNMENT);
  data_start = .;

  .got : {
    got_start = .;
    *(.got)
    got_end = .;
    *(.got.plt) /* the linker's three reserved words, which are not addresses */
  }

  /* The stub runs before anything is cleared, so all of its variables are in the file. */
  .data : {
    *(.data .data.*)
    *libefi_stub.a:(.bss .bss.*)
    . = ALIGN(PE_FILE_ALIGNMENT);
  }
  file_end = .;

  .bss (NOLOAD) : {
    bss_start = .;
    *(.bss .bss.*)
    . = ALIGN(8);
    bss_end = .;
  }

  stack_end = . + BOOT_STACK_SIZE;
  boot_heap = stack_end;

  /* Firmware reserves SizeOfImage bytes, so that has to cover the heap. */
  image_end = ALIGN(boot_heap + BOOT_HEAP_SIZE, PE_FILE_ALIGNMENT);

  /* A section that this script does not name is an error. The linker makes these, empty. */
  .unwanted : { *(.glue_7* .vfp11_veneer .v4_bx .iplt .igot.plt .rel.iplt .rel.got) }
  /DISCARD/ : { *(.ARM.exidx* .ARM.extab* .comment .note*) }

  /* For debuggers; not in the file. */
#define NOT_LOADED(name) name 0 : { *(name) }
  NOT_LOADED(.ARM.attributes)
  NOT_LOADED(.debug_abbrev)
  NOT_LOADED(.debug_aranges)
  NOT_LOADED(.debug_frame)
  NOT_LOADED(.debug_info)
  NOT_LOADED(.debug_line)
  NOT_LOADED(.debug_line_str)
  NOT_LOADED(.debug_loclists)
  NOT_LOADED(.debug_rnglists)
  NOT_LOADED(.debug_str)
}

text_size = ABSOLUTE(data_start) - ABSOLUTE(text_start);
data_raw_size = ABSOLUTE(file_end) - ABSOLUTE(data_start);
data_virtual_size = ABSOLUTE(image_end) - ABSOLUTE(data_start);
largest_uefi_kernel = LARGEST_UEFI_KERNEL;

ASSERT(SIZEOF(.unwanted) == 0, "the linker had to add code or relocations of its own")
ASSERT(boot_start == text_start, "boot_start must be the first instruction after the headers")
ASSERT(got_start == data_start, "the global offset table must open .data")
ASSERT(bss_start == file_end && stack_end == bss_end + BOOT_STACK_SIZE,
       "the zero-initialised data must lie between the file's end and the stack")
ASSERT((ABSOLUTE(uefi_image_entry) & 3) == 0, "firmware must enter in ARM state")

ASSERT(ABSOLUTE(hyp_return_vectors) % HYP_VECTORS_ALIGNMENT == 0 &&
       ABSOLUTE(hyp_stub_vector_table) % HYP_VECTORS_ALIGNMENT == 0,
       "a HYP vector table is not aligned")

/* The kernel may overwrite whatever lies before continue_in_place, and enter_from_efi_stub cleans
 * run_cpu_cache_op up to its own end as one range. */
ASSERT(restart_point < continue_in_place && continue_in_place < enable_caches &&
       enable_caches < build_section_map && build_section_map < run_cpu_cache_op &&
       run_cpu_cache_op < cpu_cache_op_table && cpu_cache_op_table < disable_caches &&
       disable_caches < clean_flush_caches && clean_flush_caches < hyp_return_vectors &&
       hyp_return_vectors < jump_to_kernel && jump_to_kernel < jump_to_kernel_from_hyp &&
       jump_to_kernel_from_hyp < hand_off && hand_off < enter_from_efi_stub,
       "the start-up routines are out of order")

ASSERT(cache_routines_end - continue_in_place < RELOCATION_CODE_LIMIT,
       "the cache routines end too far past continue_in_place: a relocation could overwrite them")
