#include "efi_stub/exit_boot_services.h"

#include <cstring>

#include "efi_stub/device_tree.h"
#include "efi_stub/firmware.h"
#include "efi_stub/pci_dma.h"
#include "efi_stub/text/options.h"
#include "freestanding/alignment.h"

namespace {

constexpr uint64_t virtual_base = 0x2000'0000;
constexpr uint64_t small_granule = 0x1'0000;
constexpr uint64_t large_granule = 0x20'0000;

// Places a region at or above `next` and moves `next` past it. The region keeps its offset within
// 64 KiB, and its alignment if it can be mapped with 2 MiB blocks.
void assign_virtual_address(EFI_MEMORY_DESCRIPTOR& region, uint64_t& next) {
  const uint64_t offset = region.PhysicalStart % small_granule;
  const uint64_t size = offset + region.NumberOfPages * EFI_PAGE_SIZE;
  const bool large = region.PhysicalStart % large_granule == 0 && size >= large_granule;
  next = align_up(next, large ? large_granule : small_granule);
  region.VirtualStart = next + offset;
  next += size;
}

}  // namespace

EFI_STATUS alloc_runtime_map(std::span<uint8_t>& runtime_map, uint32_t& descriptor_size,
                             uint32_t& descriptor_version) {
  uint32_t size = 0;
  EFI_STATUS status = probe_memory_map(size, descriptor_size, descriptor_version);
  if (status != EFI_SUCCESS) return status;

  uint8_t* buffer = nullptr;
  status = allocate_pool(EfiLoaderData, size, buffer);
  if (status == EFI_SUCCESS) runtime_map = {buffer, size};
  return status;
}

EFI_STATUS exit_boot_services_with_map(EFI_HANDLE image_handle, void* context,
                                       memory_map_callback callback) {
  if (opt_disable_early_pci_dma) disable_bridge_bus_mastering();

  boot_memory_map* map = nullptr;
  EFI_STATUS status = get_boot_memory_map(map, /*install=*/true);
  if (status != EFI_SUCCESS) return status;
  status = callback(*map, context);
  if (status != EFI_SUCCESS) {
    withdraw_and_free(QUARN_EFI_MEMORY_MAP_TABLE_GUID, map);
    return status;
  }
  status = boot_services().ExitBootServices(image_handle, map->map_key);
  if (status != EFI_INVALID_PARAMETER) return status;

  // An event has changed the map. The firmware may be half shut down by now, so nothing is
  // allocated, released or printed: this is what the record's spare room is for.
  status = read_memory_map(*map);
  if (status != EFI_SUCCESS) return status;
  status = callback(*map, context);
  if (status != EFI_SUCCESS) return status;
  return boot_services().ExitBootServices(image_handle, map->map_key);
}

EFI_STATUS on_final_memory_map(boot_memory_map& map, void* context) {
  auto& exit = *static_cast<exit_context*>(context);
  exit.memory_map = &map;
  const EFI_STATUS status =
      build_runtime_map(descriptors_of(map), exit.runtime_map, exit.runtime_count);
  return status != EFI_SUCCESS ? status : describe_memory_map(exit.new_tree, map);
}

EFI_STATUS build_runtime_map(descriptor_range descriptors, std::span<uint8_t> runtime_map,
                             uint32_t& count) {
  count = 0;
  uint64_t next = virtual_base;
  for (EFI_MEMORY_DESCRIPTOR& region : descriptors) {
    if (!is_runtime_region(region)) continue;
    region.VirtualStart = region.PhysicalStart;
    if (opt_novamap) continue;

    if (runtime_map.size() < descriptors.descriptor_size) return EFI_LOAD_ERROR;
    assign_virtual_address(region, next);
    memcpy(runtime_map.data(), &region, descriptors.descriptor_size);
    runtime_map = runtime_map.subspan(descriptors.descriptor_size);
    ++count;
  }
  return EFI_SUCCESS;
}
