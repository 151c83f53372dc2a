// The EFI stub runs where the firmware loaded the image, on the firmware's stack, from read-only
// code that nobody has relocated. So in this whole directory there is no absolute address, no
// global offset table and no pointer in initialised data; the build checks that.
//
//   uefi_image_entry        read the options, reserve the kernel's memory
//   common_boot_flow        check the processor, publish the tables for the kernel
//   boot_with_device_tree   build the tree, leave boot services, enter the decompressor

#include "efi_stub/entry.h"

#include <algorithm>

#include "efi_stub/boot_with_device_tree.h"
#include "efi_stub/firmware.h"
#include "efi_stub/memory/kernel_window.h"
#include "efi_stub/memory/pages.h"
#include "efi_stub/tables/cpu_state.h"
#include "efi_stub/tables/event_log.h"
#include "efi_stub/tables/framebuffer.h"
#include "efi_stub/tables/initrd.h"
#include "efi_stub/tables/memory_reservation.h"
#include "efi_stub/tables/random_seed.h"
#include "efi_stub/text/command_line.h"
#include "efi_stub/text/console.h"
#include "efi_stub/text/options.h"
#include "freestanding/alignment.h"

namespace {

// Parsed when the firmware's line is empty.
constexpr char default_command_line[] = "";

EFI_STATUS load_command_line(const EFI_LOADED_IMAGE_PROTOCOL& loaded_image, char*& command_line) {
  int32_t size = 0;
  char* line = convert_load_options(loaded_image, size);
  if (line == nullptr) {
    log_message(LOG_ERROR "getting command line via LOADED_IMAGE_PROTOCOL\n");
    return EFI_OUT_OF_RESOURCES;
  }

  EFI_STATUS status = line[0] == '\0' ? parse_stub_options(default_command_line) : EFI_SUCCESS;
  if (status == EFI_SUCCESS && size > 0) status = parse_stub_options(line);
  if (status != EFI_SUCCESS) {
    log_message(LOG_ERROR "Failed to parse options\n");
    free_pool(line);
    return status;
  }
  command_line = line;
  return EFI_SUCCESS;
}

// The published record, or null if there is no framebuffer to describe.
framebuffer_record* publish_framebuffer() {
  uint32_t size = 0;
  if (probe_handles(EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, size) != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }

  framebuffer_record* record = platform_create_framebuffer_table();
  if (record == nullptr) return nullptr;
  if (setup_graphics_output(*record, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, size) != EFI_SUCCESS) {
    drop_framebuffer_table(record);
    return nullptr;
  }
  return record;
}

// 512 MiB above the 4 MiB boundary below the kernel, or the top of the address space.
uint32_t initrd_hard_limit(uint32_t image_addr) {
  constexpr uint32_t reach = 0x2000'0000;
  return std::min(align_down(image_addr, 0x40'0000), UINT32_MAX - reach) + reach;
}

void apply_runtime_properties() {
  const auto* properties = static_cast<const EFI_RT_PROPERTIES_TABLE*>(
      find_configuration_table(EFI_RT_PROPERTIES_TABLE_GUID));
  if (properties != nullptr &&
      (properties->RuntimeServicesSupported & EFI_RT_SUPPORTED_SET_VIRTUAL_ADDRESS_MAP) == 0) {
    opt_novamap = true;
  }
}

EFI_STATUS common_boot_flow(EFI_HANDLE image_handle, const EFI_LOADED_IMAGE_PROTOCOL& loaded_image,
                            uint32_t image_addr, const char* command_line) {
  if (EFI_STATUS status = check_cpu_and_record_state(); status != EFI_SUCCESS) return status;

  // A kernel can start without any of these, so none of them ends the boot.
  framebuffer_record* framebuffer = publish_framebuffer();
  publish_tpm_event_log();
  published_ramdisk ramdisk = {};
  load_initial_ramdisk(&loaded_image, UINT32_MAX, initrd_hard_limit(image_addr), &ramdisk);
  install_random_seed();
  apply_runtime_properties();
  publish_memory_reservation_table();

  const EFI_STATUS status =
      boot_with_device_tree(image_handle, loaded_image, image_addr, command_line);
  drop_initial_ramdisk(ramdisk);  // or the next boot would get a disk that it never named
  drop_framebuffer_table(framebuffer);
  return status;
}

EFI_STATUS boot_kernel(EFI_HANDLE image_handle, const EFI_LOADED_IMAGE_PROTOCOL& loaded_image,
                       const char* command_line) {
  log_message(LOG_INFO "Booting Quarn Kernel...\n");

  kernel_placement kernel = {};
  if (EFI_STATUS status = reserve_kernel_memory(kernel); status != EFI_SUCCESS) {
    log_message(LOG_ERROR "Failed to relocate kernel\n");
    return status;
  }
  const EFI_STATUS status =
      common_boot_flow(image_handle, loaded_image, kernel.image_addr, command_line);
  free_page_range(kernel.image_size, kernel.image_addr);
  free_page_range(kernel.reserve_size, kernel.reserve_addr);
  return status;
}

}  // namespace

EFI_STATUS uefi_image_entry(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* table) {
  system_table = table;
  if (system_table->Hdr.Signature != EFI_SYSTEM_TABLE_SIGNATURE) return EFI_INVALID_PARAMETER;

  EFI_LOADED_IMAGE_PROTOCOL* loaded_image = nullptr;
  EFI_STATUS status = handle_protocol(image_handle, EFI_LOADED_IMAGE_PROTOCOL_GUID, loaded_image);
  if (status != EFI_SUCCESS) {
    log_message(LOG_ERROR "Failed to get loaded image protocol\n");
    return status;
  }

  char* command_line = nullptr;
  status = load_command_line(*loaded_image, command_line);
  if (status != EFI_SUCCESS) return status;

  status = boot_kernel(image_handle, *loaded_image, command_line);
  free_pool(command_line);
  return status;
}
