#include "efi_stub/secure_boot.h"

#include "efi_stub/firmware.h"
#include "efi_stub/text/console.h"

namespace {

constexpr EFI_GUID SHIM_VENDOR_GUID = {
    0x605DAB50, 0xE046, 0x4300, {0xAB, 0xB6, 0x3D, 0xD8, 0x10, 0xDD, 0x8B, 0x23}};

EFI_STATUS read_byte_variable(const char16_t* name, const EFI_GUID& vendor, uint32_t* attributes,
                              uint8_t& value) {
  UINTN size = sizeof(value);
  return runtime_services().GetVariable(name, &vendor, attributes, &size, &value);
}

bool in_setup_mode() {
  uint8_t value = 0;
  read_byte_variable(u"SetupMode", EFI_GLOBAL_VARIABLE, nullptr, value);
  return value == 1;
}

// Only a volatile variable is sure to come from this boot's shim: a running system can store a
// non-volatile one.
bool disabled_by_shim() {
  uint32_t attributes = 0;
  uint8_t value = 0;
  return read_byte_variable(u"MokSBStateRT", SHIM_VENDOR_GUID, &attributes, value) == EFI_SUCCESS &&
         (attributes & EFI_VARIABLE_NON_VOLATILE) == 0 && value == 1;
}

}  // namespace

secure_boot_mode query_secure_boot_mode() {
  uint8_t enabled = 0;
  const EFI_STATUS status =
      read_byte_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, nullptr, enabled);
  if (status == EFI_NOT_FOUND) return SECURE_BOOT_MODE_DISABLED;
  if (status != EFI_SUCCESS) {
    log_message(LOG_ERROR "Could not determine UEFI Secure Boot status.\n");
    return SECURE_BOOT_MODE_UNDETERMINED;
  }
  if (in_setup_mode() || enabled == 0 || disabled_by_shim()) return SECURE_BOOT_MODE_DISABLED;

  log_message(LOG_INFO "UEFI Secure Boot is enabled.\n");
  return SECURE_BOOT_MODE_ENABLED;
}
