#include "efi_stub/memory/pages.h"

#include <algorithm>
#include <optional>

#include "efi_stub/firmware.h"
#include "efi_stub/memory/memory_map.h"
#include "freestanding/alignment.h"

namespace {

constexpr uint64_t four_gib = uint64_t{1} << 32;

// The lowest place for `pages` in `region`.
std::optional<uint32_t> lowest_fit(const EFI_MEMORY_DESCRIPTOR& region, uint32_t pages,
                                   uint32_t alignment, uint32_t lowest) {
  if (region.Type != EfiConventionalMemory) return std::nullopt;
  if ((region.Attribute & EFI_MEMORY_HOT_PLUGGABLE) != 0) return std::nullopt;
  if (region.PhysicalStart >= four_gib) return std::nullopt;

  const uint64_t size = std::min(region.NumberOfPages, four_gib / EFI_PAGE_SIZE) * EFI_PAGE_SIZE;
  const uint64_t end = std::min(region.PhysicalStart + size, four_gib);
  const uint64_t start = align_up(std::max<uint64_t>(region.PhysicalStart, lowest), alignment);
  if (start >= four_gib || start + uint64_t{pages} * EFI_PAGE_SIZE > end) return std::nullopt;
  return static_cast<uint32_t>(start);
}

}  // namespace

EFI_STATUS alloc_pages_below(uint32_t size, uint32_t& address, uint32_t highest) {
  const uint64_t end = align_down(uint64_t{highest} + 1, EFI_PAGE_SIZE);
  if (end == 0) return EFI_OUT_OF_RESOURCES;

  EFI_PHYSICAL_ADDRESS memory = end - 1;
  const EFI_STATUS status =
      boot_services().AllocatePages(AllocateMaxAddress, EfiLoaderData, pages_for(size), &memory);
  if (status == EFI_SUCCESS) address = static_cast<uint32_t>(memory);
  return status;
}

EFI_STATUS alloc_pages_at(uint32_t size, uint32_t address) {
  if (uint64_t{address} + size > four_gib) return EFI_NOT_FOUND;
  EFI_PHYSICAL_ADDRESS memory = address;
  return boot_services().AllocatePages(AllocateAddress, EfiLoaderData, pages_for(size), &memory);
}

EFI_STATUS allocate_lowest_pages_above(uint32_t size, uint32_t alignment, uint32_t& address,
                                       uint32_t lowest) {
  boot_memory_map* map = nullptr;
  EFI_STATUS status = get_boot_memory_map(map, /*install=*/false);
  if (status != EFI_SUCCESS) return status;

  status = EFI_NOT_FOUND;
  for (const EFI_MEMORY_DESCRIPTOR& region : descriptors_of(*map)) {
    const std::optional<uint32_t> candidate =
        lowest_fit(region, pages_for(size), std::max(alignment, EFI_PAGE_SIZE), lowest);
    if (candidate && alloc_pages_at(size, *candidate) == EFI_SUCCESS) {
      address = *candidate;
      status = EFI_SUCCESS;
      break;
    }
  }
  free_pool(map);
  return status;
}

void free_page_range(uint32_t size, uint32_t address) {
  if (size != 0) boot_services().FreePages(address, pages_for(size));
}
