// The firmware's memory map.
#pragma once

#include "efi_stub/uefi/memory.h"

constexpr EFI_GUID QUARN_EFI_MEMORY_MAP_TABLE_GUID = {
    0x800F683F, 0xD08B, 0x423A, {0xA2, 0x93, 0x96, 0x5C, 0x3C, 0x6F, 0xE2, 0xB4}};

// Published for the kernel, which reads it by offset.
struct boot_memory_map {
  uint32_t map_size;
  uint32_t descriptor_size;
  uint32_t descriptor_version;
  uint32_t map_key;
  uint32_t buffer_size;  // the room in `descriptors`
  alignas(8) uint8_t descriptors[];
};
static_assert(offsetof(boot_memory_map, descriptors) == 24 && sizeof(boot_memory_map) == 24);

// The whole descriptors of a map, for a range-based for. There are none if the firmware's
// descriptor size is too small to hold one, so no walk stands still or leaves the map.
struct descriptor_range {
  uint8_t* next;
  uint32_t bytes_left;
  uint32_t descriptor_size;

  struct sentinel {};
  [[nodiscard]] descriptor_range begin() const { return *this; }
  static sentinel end() { return {}; }

  bool operator!=(sentinel /*end*/) const {
    return descriptor_size >= sizeof(EFI_MEMORY_DESCRIPTOR) && bytes_left >= descriptor_size;
  }
  EFI_MEMORY_DESCRIPTOR& operator*() const {
    return *reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(next);
  }
  void operator++() {
    next += descriptor_size;
    bytes_left -= descriptor_size;
  }
};

inline descriptor_range descriptors_of(boot_memory_map& map) {
  return {map.descriptors, map.map_size, map.descriptor_size};
}

inline bool is_runtime_region(const EFI_MEMORY_DESCRIPTOR& region) {
  return (region.Attribute & EFI_MEMORY_RUNTIME) != 0;
}

// Asks how large the map is at this moment. EFI_LOAD_ERROR if the firmware does not say.
[[nodiscard]] EFI_STATUS probe_memory_map(uint32_t& map_size, uint32_t& descriptor_size,
                                          uint32_t& descriptor_version);

// Copies the map into pool memory, with room for it to grow by 32 descriptors. With `install` the
// record is published too. On failure nothing is left of it.
[[nodiscard]] EFI_STATUS get_boot_memory_map(boot_memory_map*& map_out, bool install);

// Reads the map into an existing record, without changing the map key.
[[nodiscard]] EFI_STATUS read_memory_map(boot_memory_map& map);
