// Chooses where the kernel is unpacked and takes that memory from the firmware.
#pragma once

#include "efi_stub/uefi/base.h"

struct kernel_placement {
  uint32_t image_addr;    // where the kernel goes
  uint32_t image_size;    // of a separate allocation there: 0, as the window covers it
  uint32_t reserve_addr;  // the window: the kernel, and below it room for the section table
  uint32_t reserve_size;
};

// Reserves the window on the lowest 2 MiB boundary that free memory allows. Fails, with nothing
// reserved and `placement` untouched, also if the packed kernel would not fit the window.
[[nodiscard]] EFI_STATUS reserve_kernel_memory(kernel_placement& placement);
