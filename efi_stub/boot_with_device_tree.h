// The stub's last stage.
#pragma once

#include "efi_stub/uefi/loaded_image.h"

// Builds the kernel's device tree, leaves boot services and has the kernel unpacked at
// `image_addr`. Returns only on failure, with the trees and the runtime map released.
[[nodiscard]] EFI_STATUS boot_with_device_tree(EFI_HANDLE image_handle,
                                               const EFI_LOADED_IMAGE_PROTOCOL& loaded_image,
                                               uint32_t image_addr, const char* command_line);
