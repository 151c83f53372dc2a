// Measures what the stub hands to the kernel into the TPM.
#pragma once

#include "efi_stub/uefi/base.h"

enum class measured_event : int32_t { initrd = 0, load_options = 1 };

// Extends PCR 9 with the hash of `length` bytes at `address`, and has the firmware log a tagged
// event. EFI_UNSUPPORTED, without a message, if there is no TPM.
EFI_STATUS measure_into_pcr(uint32_t address, uint32_t length, measured_event event);
