#include "efi_stub/device_tree.h"

#include <libfdt.h>

#include <cstring>

#include "efi_stub/firmware.h"
#include "efi_stub/load_files.h"
#include "efi_stub/memory/pages.h"
#include "efi_stub/secure_boot.h"
#include "efi_stub/text/console.h"
#include "freestanding/byte_order.h"

namespace {

constexpr char mmap_start[] = "quarn,uefi-mmap-start";
constexpr char mmap_size[] = "quarn,uefi-mmap-size";
constexpr char mmap_desc_size[] = "quarn,uefi-mmap-desc-size";
constexpr char mmap_desc_ver[] = "quarn,uefi-mmap-desc-ver";

const void* find_firmware_fdt(uint32_t& size) {
  const void* tree = find_configuration_table(EFI_DTB_TABLE_GUID);
  if (tree == nullptr) return nullptr;
  if (fdt_check_header(tree) != 0) {
    log_message(LOG_ERROR "Invalid header detected on UEFI supplied FDT, ignoring ...\n");
    return nullptr;
  }
  size = tree_size(tree);
  return tree;
}

// EFI_NOT_READY if the command line supplies no tree.
EFI_STATUS load_tree_files(const EFI_LOADED_IMAGE_PROTOCOL& loaded_image, const char* command_line,
                           source_tree& source) {
  if (query_secure_boot_mode() == SECURE_BOOT_MODE_DISABLED) {
    return load_files_from_options(loaded_image, u"dtb=", UINT32_MAX, UINT32_MAX, &source.address,
                                   &source.size);
  }
  // Nobody has signed such a file, and a tree can make a kernel do anything.
  if (command_line != nullptr && strstr(command_line, "dtb=") != nullptr) {
    log_message(LOG_ERROR "Ignoring DTB from command line.\n");
  }
  return EFI_NOT_READY;
}

bool start_empty(void* tree) {
  if (fdt_create_empty_tree(tree, new_tree_capacity) != 0) return false;
  const int root = fdt_path_offset(tree, "/");
  fdt_setprop_u32(tree, root, "#address-cells", 2);
  fdt_setprop_u32(tree, root, "#size-cells", 2);
  return true;
}

// What fdt_open_into relies on and fdt_check_header does not check. The alignment comes first,
// because counting the reservations already loads whole words.
bool has_walkable_blocks(const void* tree) {
  return fdt_off_mem_rsvmap(tree) % sizeof(fdt64_t) == 0 &&
         fdt_off_dt_struct(tree) % sizeof(fdt32_t) == 0 && fdt_num_mem_rsv(tree) >= 0;
}

bool start_from(const source_tree& source, void* tree) {
  const void* original = pointer_to(source.address);
  if (fdt_check_header(original) != 0) {
    log_message(LOG_ERROR "Device Tree header not valid!\n");
    return false;
  }
  if (source.size < tree_size(original)) {
    log_message(LOG_ERROR "Truncated device tree! foo!\n");
    return false;
  }
  return has_walkable_blocks(original) && fdt_open_into(original, tree, new_tree_capacity) == 0;
}

// Under UEFI it is the memory map that says what is reserved.
void delete_memory_reservations(void* tree) {
  for (int entry = fdt_num_mem_rsv(tree) - 1; entry >= 0; --entry) fdt_del_mem_rsv(tree, entry);
}

bool fill_chosen(void* tree, const char* command_line) {
  int chosen = fdt_subnode_offset(tree, 0, "chosen");
  if (chosen < 0) chosen = fdt_add_subnode(tree, 0, "chosen");
  if (chosen < 0) return false;

  if (command_line != nullptr && command_line[0] != '\0') {
    const int size = static_cast<int>(strlen(command_line)) + 1;
    if (fdt_setprop(tree, chosen, "bootargs", command_line, size) != 0) return false;
  }

  // The final map does not exist yet, and by the time it does the tree is packed.
  return fdt_setprop_u64(tree, chosen, "quarn,uefi-system-table", address_of(system_table)) == 0 &&
         fdt_setprop_u64(tree, chosen, mmap_start, UINT64_MAX) == 0 &&
         fdt_setprop_u32(tree, chosen, mmap_size, UINT32_MAX) == 0 &&
         fdt_setprop_u32(tree, chosen, mmap_desc_size, UINT32_MAX) == 0 &&
         fdt_setprop_u32(tree, chosen, mmap_desc_ver, UINT32_MAX) == 0;
}

}  // namespace

EFI_STATUS choose_source_tree(const EFI_LOADED_IMAGE_PROTOCOL& loaded_image,
                              const char* command_line, source_tree& source) {
  const EFI_STATUS status = load_tree_files(loaded_image, command_line, source);
  if (status == EFI_SUCCESS) {
    source.from = source_tree::origin::files;
    log_message(LOG_INFO "Using DTB from command line\n");
  } else if (status != EFI_NOT_READY) {
    log_message(LOG_ERROR "Failed to load device tree!\n");
    return status;
  } else if (const void* tree = find_firmware_fdt(source.size); tree != nullptr) {
    source.from = source_tree::origin::firmware;
    source.address = address_of(tree);
    log_message(LOG_INFO "Using DTB from configuration table\n");
  } else {
    source.from = source_tree::origin::none;
    log_message(LOG_INFO "Generating empty DTB\n");
  }
  return EFI_SUCCESS;
}

void release_source_tree(const source_tree& source) {
  if (source.from == source_tree::origin::files) free_page_range(source.size, source.address);
}

EFI_STATUS build_new_tree(const source_tree& source, const char* command_line, void* tree) {
  const bool started =
      source.from == source_tree::origin::none ? start_empty(tree) : start_from(source, tree);
  if (!started) return EFI_LOAD_ERROR;
  delete_memory_reservations(tree);
  if (!fill_chosen(tree, command_line)) return EFI_LOAD_ERROR;
  fdt_pack(tree);
  return EFI_SUCCESS;
}

EFI_STATUS describe_memory_map(void* tree, const boot_memory_map& map) {
  const int chosen = fdt_path_offset(tree, "/chosen");
  const bool written =
      chosen >= 0 &&
      fdt_setprop_inplace_u64(tree, chosen, mmap_start, address_of(map.descriptors)) == 0 &&
      fdt_setprop_inplace_u32(tree, chosen, mmap_size, map.map_size) == 0 &&
      fdt_setprop_inplace_u32(tree, chosen, mmap_desc_size, map.descriptor_size) == 0 &&
      fdt_setprop_inplace_u32(tree, chosen, mmap_desc_ver, map.descriptor_version) == 0;
  return written ? EFI_SUCCESS : EFI_LOAD_ERROR;
}

uint32_t tree_size(const void* tree) {
  return read_be32(static_cast<const uint8_t*>(tree) + offsetof(fdt_header, totalsize));
}
