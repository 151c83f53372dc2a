// The sizes and distances that assembly, C++ and the link script must agree on.
#pragma once

// The kernel runs this far above the start of RAM (boot loader) or above its base (UEFI).
#define TEXT_OFFSET 0x8000

// The kernel's base is a multiple of this wherever the image has to choose one.
#define KERNEL_BASE_ALIGNMENT 0x200000

// The flat translation table, which lies directly below the kernel.
#define SECTION_TABLE_SIZE 0x4000

// Both follow the zero-initialised data, in this order, in memory only.
#define BOOT_STACK_SIZE 0x1000
#define BOOT_HEAP_SIZE 0x10000

// The code that runs while the image moves itself ends less than this far past
// continue_in_place, and the copy begins more than this far past it.
#define RELOCATION_CODE_LIMIT 0x800

// The memory that the EFI stub reserves for the kernel, counted from the kernel's base.
#define KERNEL_WINDOW_OFFSET 0x3000
#define KERNEL_WINDOW_SIZE 0x2000000
#define LARGEST_UEFI_KERNEL (KERNEL_WINDOW_OFFSET + KERNEL_WINDOW_SIZE - TEXT_OFFSET)

#define PE_SECTION_ALIGNMENT 0x1000
#define PE_FILE_ALIGNMENT 0x200
