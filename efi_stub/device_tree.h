// The device tree that the kernel receives: where it comes from, and what the stub adds to it.
#pragma once

#include "efi_stub/memory/memory_map.h"
#include "efi_stub/uefi/loaded_image.h"

constexpr uint32_t new_tree_capacity = 0x20'0000;

struct source_tree {
  enum class origin { none, files, firmware } from;
  uint32_t address;
  uint32_t size;
};

// Takes the "dtb=" files if Secure Boot is disabled, else the firmware's tree, else none.
// Fails only if a file cannot be loaded.
[[nodiscard]] EFI_STATUS choose_source_tree(const EFI_LOADED_IMAGE_PROTOCOL& loaded_image,
                                            const char* command_line, source_tree& source);

void release_source_tree(const source_tree& source);

// Fills the new_tree_capacity bytes at `tree` with the source, less its memory reservations, and
// with "/chosen" complete but for the memory map.
[[nodiscard]] EFI_STATUS build_new_tree(const source_tree& source, const char* command_line,
                                        void* tree);

// Overwrites the memory map's properties in place. It calls no firmware service.
[[nodiscard]] EFI_STATUS describe_memory_map(void* tree, const boot_memory_map& map);

// The size that a tree's header gives.
uint32_t tree_size(const void* tree);
