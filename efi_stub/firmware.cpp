#include "efi_stub/firmware.h"

#include <cstring>

EFI_SYSTEM_TABLE* system_table = nullptr;

void free_pool(void* buffer) {
  boot_services().FreePool(buffer);
}

EFI_STATUS probe_handles(const EFI_GUID& guid, uint32_t& size) {
  size = 0;
  return boot_services().LocateHandle(ByProtocol, &guid, nullptr, &size, nullptr);
}

EFI_STATUS locate_handles(const EFI_GUID& guid, EFI_HANDLE* buffer, uint32_t size,
                          std::span<EFI_HANDLE>& handles) {
  const EFI_STATUS status = boot_services().LocateHandle(ByProtocol, &guid, nullptr, &size, buffer);
  if (status == EFI_SUCCESS) handles = {buffer, size / sizeof(EFI_HANDLE)};
  return status;
}

void* find_configuration_table(EFI_GUID guid) {
  const std::span tables(system_table->ConfigurationTable, system_table->NumberOfTableEntries);
  for (const EFI_CONFIGURATION_TABLE& table : tables) {
    if (memcmp(&table.VendorGuid, &guid, sizeof(guid)) == 0) return table.VendorTable;
  }
  return nullptr;
}

EFI_STATUS publish_or_free(const EFI_GUID& guid, void* record) {
  const EFI_STATUS status = boot_services().InstallConfigurationTable(&guid, record);
  if (status != EFI_SUCCESS) free_pool(record);
  return status;
}

bool withdraw_and_free(const EFI_GUID& guid, void* record) {
  // If the table stays, so must the record: whatever boots next would read released memory.
  if (boot_services().InstallConfigurationTable(&guid, nullptr) != EFI_SUCCESS) return false;
  free_pool(record);
  return true;
}
