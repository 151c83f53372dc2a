// Leaves boot services on a final memory map, and lays out the runtime regions' virtual addresses.
#pragma once

#include <span>

#include "efi_stub/memory/memory_map.h"

struct exit_context {
  boot_memory_map* memory_map;     // the final map; set by on_final_memory_map
  std::span<uint8_t> runtime_map;  // for SetVirtualAddressMap; unused with opt_novamap
  uint32_t runtime_count;          // descriptors in runtime_map; set by on_final_memory_map
  void* new_tree;
};

// Runs on each map that is about to go to ExitBootServices. It may call no boot service: that
// could change the map key.
using memory_map_callback = EFI_STATUS (*)(boot_memory_map& map, void* context);

// Allocates pool memory as large as the present memory map, while allocating is still allowed.
[[nodiscard]] EFI_STATUS alloc_runtime_map(std::span<uint8_t>& runtime_map,
                                           uint32_t& descriptor_size, uint32_t& descriptor_version);

// Publishes the memory map and exits on it, trying once more if it has gone stale.
// After EFI_SUCCESS no boot service may be called.
[[nodiscard]] EFI_STATUS exit_boot_services_with_map(EFI_HANDLE image_handle, void* context,
                                                     memory_map_callback callback);

// The memory_map_callback for an exit_context: completes the runtime map and the new tree.
[[nodiscard]] EFI_STATUS on_final_memory_map(boot_memory_map& map, void* context);

// Gives each runtime region its VirtualStart and copies it to `runtime_map`; EFI_LOAD_ERROR if
// that is too small. With opt_novamap the address is the physical one, and nothing is copied.
[[nodiscard]] EFI_STATUS build_runtime_map(descriptor_range descriptors,
                                           std::span<uint8_t> runtime_map, uint32_t& count);
