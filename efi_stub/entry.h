// The image as a UEFI application.
#pragma once

#include "efi_stub/uefi/services.h"

// The PE entry point. Returns only if the kernel cannot be started.
extern "C" EFI_STATUS uefi_image_entry(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* table);
