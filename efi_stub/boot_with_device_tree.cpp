#include "efi_stub/boot_with_device_tree.h"

#include "decompressor/uefi_reentry.h"
#include "efi_stub/device_tree.h"
#include "efi_stub/exit_boot_services.h"
#include "efi_stub/firmware.h"
#include "efi_stub/memory/pages.h"
#include "efi_stub/tables/cpu_state.h"
#include "efi_stub/text/console.h"
#include "efi_stub/text/options.h"

namespace {

// On success boot services are gone and context.new_tree is complete.
EFI_STATUS build_tree_and_exit(EFI_HANDLE image_handle, const source_tree& source,
                               const char* command_line, exit_context& context) {
  uint32_t address = 0;
  EFI_STATUS status = alloc_pages_below(new_tree_capacity, address, UINT32_MAX);
  if (status != EFI_SUCCESS) {
    log_message(LOG_ERROR "Unable to allocate memory for new device tree.\n");
    return status;
  }
  context.new_tree = pointer_to(address);

  status = build_new_tree(source, command_line, context.new_tree);
  if (status != EFI_SUCCESS) {
    log_message(LOG_ERROR "Unable to construct new device tree.\n");
  } else {
    status = exit_boot_services_with_map(image_handle, &context, on_final_memory_map);
    if (status == EFI_SUCCESS) return status;
    log_message(LOG_ERROR "Exit boot services failed.\n");
  }
  free_page_range(new_tree_capacity, address);
  return status;
}

EFI_STATUS leave_firmware(EFI_HANDLE image_handle, const EFI_LOADED_IMAGE_PROTOCOL& loaded_image,
                          const char* command_line, exit_context& context) {
  source_tree source = {};
  EFI_STATUS status = choose_source_tree(loaded_image, command_line, source);
  if (status != EFI_SUCCESS) return status;

  log_message(LOG_INFO "Exiting boot services...\n");
  status = build_tree_and_exit(image_handle, source, command_line, context);
  if (status != EFI_SUCCESS) release_source_tree(source);
  return status;
}

// Runs without boot services: no console, no allocation, and no way to fail.
void set_virtual_address_map(const exit_context& context, uint32_t descriptor_size,
                             uint32_t descriptor_version) {
  const EFI_STATUS status = runtime_services().SetVirtualAddressMap(
      context.runtime_count * descriptor_size, descriptor_size, descriptor_version,
      context.runtime_map.data());
  if (status == EFI_SUCCESS) return;

  // Tells the kernel that the runtime services cannot be called.
  for (EFI_MEMORY_DESCRIPTOR& region : descriptors_of(*context.memory_map)) {
    if (is_runtime_region(region)) region.VirtualStart = UINT64_MAX;
  }
}

}  // namespace

EFI_STATUS boot_with_device_tree(EFI_HANDLE image_handle,
                                 const EFI_LOADED_IMAGE_PROTOCOL& loaded_image, uint32_t image_addr,
                                 const char* command_line) {
  exit_context context = {};
  uint32_t descriptor_size = 0;
  uint32_t descriptor_version = 0;
  EFI_STATUS status =
      opt_novamap ? EFI_SUCCESS
                  : alloc_runtime_map(context.runtime_map, descriptor_size, descriptor_version);

  if (status != EFI_SUCCESS) {
    log_message(LOG_ERROR "Unable to retrieve UEFI memory map.\n");
  } else if (leave_firmware(image_handle, loaded_image, command_line, context) != EFI_SUCCESS) {
    if (!opt_novamap) free_pool(context.runtime_map.data());
    status = EFI_LOAD_ERROR;
  } else {
    if (!opt_novamap) set_virtual_address_map(context, descriptor_size, descriptor_version);
    record_cpu_state_after_exit();
    enter_from_efi_stub(image_addr, address_of(context.new_tree), tree_size(context.new_tree));
  }
  log_message(LOG_ERROR "Failed to update FDT and exit boot services\n");
  return status;
}
