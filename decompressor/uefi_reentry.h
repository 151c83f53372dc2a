// The one call that the EFI stub makes into the decompressor.
#pragma once

#include <cstdint>

// Unpacks the kernel at `kernel` and enters it with the device tree at `tree`. Boot services must
// be gone, and the 16 KiB below `kernel` reserved with it.
extern "C" [[noreturn]] void enter_from_efi_stub(uint32_t kernel, uint32_t tree,
                                                 uint32_t tree_size);
