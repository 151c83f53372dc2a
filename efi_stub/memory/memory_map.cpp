#include "efi_stub/memory/memory_map.h"

#include "efi_stub/firmware.h"

namespace {

constexpr uint64_t spare_descriptors = 32;

}  // namespace

EFI_STATUS probe_memory_map(uint32_t& map_size, uint32_t& descriptor_size,
                            uint32_t& descriptor_version) {
  map_size = 0;
  UINTN key = 0;
  const EFI_STATUS status =
      boot_services().GetMemoryMap(&map_size, nullptr, &key, &descriptor_size, &descriptor_version);
  return status == EFI_BUFFER_TOO_SMALL ? EFI_SUCCESS : EFI_LOAD_ERROR;
}

EFI_STATUS get_boot_memory_map(boot_memory_map*& map_out, bool install) {
  uint32_t map_size = 0;
  uint32_t descriptor_size = 0;
  uint32_t descriptor_version = 0;
  EFI_STATUS status = probe_memory_map(map_size, descriptor_size, descriptor_version);
  if (status != EFI_SUCCESS) return status;

  const uint64_t capacity = map_size + spare_descriptors * descriptor_size;
  const uint64_t size = sizeof(boot_memory_map) + capacity;
  if (size > UINT32_MAX) return EFI_OUT_OF_RESOURCES;
  boot_memory_map* map = nullptr;
  status = allocate_pool(install ? EfiACPIReclaimMemory : EfiLoaderData,
                         static_cast<uint32_t>(size), map);
  if (status != EFI_SUCCESS) return status;

  // Before the map is read: installing a table may allocate, which would change the map key.
  if (install) status = publish_or_free(QUARN_EFI_MEMORY_MAP_TABLE_GUID, map);
  if (status != EFI_SUCCESS) return status;

  map->buffer_size = static_cast<uint32_t>(capacity);
  status = read_memory_map(*map);
  if (status == EFI_SUCCESS) {
    map_out = map;
  } else if (install) {
    withdraw_and_free(QUARN_EFI_MEMORY_MAP_TABLE_GUID, map);
  } else {
    free_pool(map);
  }
  return status;
}

EFI_STATUS read_memory_map(boot_memory_map& map) {
  map.map_size = map.buffer_size;
  return boot_services().GetMemoryMap(&map.map_size, map.descriptors, &map.map_key,
                                      &map.descriptor_size, &map.descriptor_version);
}
