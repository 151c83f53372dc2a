// What the EFI stub left for the kernel.
#pragma once

#include <cstdint>

// As "/chosen" describes it.
struct uefi_memory_map {
  uint32_t start;
  uint32_t size;
  uint32_t descriptor_size;
  uint32_t descriptor_version;
};

void report_uefi(uint32_t system_table, const uefi_memory_map& map);
