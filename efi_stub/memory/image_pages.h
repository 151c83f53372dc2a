// For an image that has to be moved or protected. No boot path needs either: the decompressor
// writes the kernel straight to its place.
#pragma once

#include "efi_stub/uefi/base.h"

// Copies an image into `allocation_size` bytes of new pages: at `preferred_address`, or else
// wherever allocate_lowest_pages_above finds room. Updates `*image_address`; the old pages stay.
[[nodiscard]] EFI_STATUS copy_image_to_new_pages(uint32_t* image_address, uint32_t image_size,
                                                 uint32_t allocation_size,
                                                 uint32_t preferred_address, uint32_t alignment,
                                                 uint32_t lowest_address);

// Makes the first `code_size` bytes of an image read-only and executable, and the rest not
// executable, if the firmware can.
void set_image_memory_protection(uint32_t base, uint32_t image_size, uint32_t code_size);
