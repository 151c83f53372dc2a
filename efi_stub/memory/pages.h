// Pages of EfiLoaderData. Sizes are in bytes and are rounded up to whole pages; an address is
// written only on success.
#pragma once

#include "efi_stub/uefi/memory.h"

constexpr uint32_t pages_for(uint32_t size) {
  return size / EFI_PAGE_SIZE + (size % EFI_PAGE_SIZE != 0 ? 1 : 0);
}

// Allocates so that no byte lies above `highest`.
[[nodiscard]] EFI_STATUS alloc_pages_below(uint32_t size, uint32_t& address, uint32_t highest);

[[nodiscard]] EFI_STATUS alloc_pages_at(uint32_t size, uint32_t address);

// Allocates in the first free range, in the memory map's order, that has room at or above `lowest`
// and below 4 GiB; EFI_NOT_FOUND if none has. `alignment` is 0 or a power of two.
[[nodiscard]] EFI_STATUS allocate_lowest_pages_above(uint32_t size, uint32_t alignment,
                                                     uint32_t& address, uint32_t lowest);

// Does nothing for a size of 0.
void free_page_range(uint32_t size, uint32_t address);
