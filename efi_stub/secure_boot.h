// Whether UEFI Secure Boot is in force.
#pragma once

#include <cstdint>

enum secure_boot_mode : uint32_t {
  SECURE_BOOT_MODE_UNDETERMINED = 1,
  SECURE_BOOT_MODE_DISABLED = 2,
  SECURE_BOOT_MODE_ENABLED = 3,
};

[[nodiscard]] secure_boot_mode query_secure_boot_mode();
