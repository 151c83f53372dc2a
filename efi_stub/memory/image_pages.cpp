#include "efi_stub/memory/image_pages.h"

#include <cstring>

#include "efi_stub/firmware.h"
#include "efi_stub/memory/pages.h"
#include "efi_stub/text/console.h"

EFI_STATUS copy_image_to_new_pages(uint32_t* image_address, uint32_t image_size,
                                   uint32_t allocation_size, uint32_t preferred_address,
                                   uint32_t alignment, uint32_t lowest_address) {
  if (image_address == nullptr || image_size == 0 || image_size > allocation_size) {
    return EFI_INVALID_PARAMETER;
  }

  uint32_t address = preferred_address;
  if (alloc_pages_at(allocation_size, address) != EFI_SUCCESS) {
    const EFI_STATUS status =
        allocate_lowest_pages_above(allocation_size, alignment, address, lowest_address);
    if (status != EFI_SUCCESS) {
      log_message(LOG_ERROR "Failed to allocate usable memory for kernel.\n");
      return status;
    }
  }
  memcpy(pointer_to(address), pointer_to(*image_address), image_size);
  *image_address = address;
  return EFI_SUCCESS;
}

void set_image_memory_protection(uint32_t base, uint32_t image_size, uint32_t code_size) {
  EFI_MEMORY_ATTRIBUTE_PROTOCOL* memory = nullptr;
  if (locate_protocol(EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID, memory) != EFI_SUCCESS) return;

  uint64_t attributes = 0;
  if (EFI_STATUS status = memory->GetMemoryAttributes(memory, base, image_size, &attributes);
      status != EFI_SUCCESS) {
    log_message(LOG_WARNING "Failed to retrieve memory attributes for image region: 0x%lx\n",
                status);
    return;
  }

  // Read-only first, so that making the code executable never leaves it writable too.
  if (memory->SetMemoryAttributes(memory, base, code_size, EFI_MEMORY_RO) != EFI_SUCCESS) {
    log_message(LOG_WARNING "Failed to remap code region read-only\n");
  } else if ((attributes & EFI_MEMORY_XP) != 0) {
    if (memory->ClearMemoryAttributes(memory, base, code_size, EFI_MEMORY_XP) != EFI_SUCCESS) {
      log_message(LOG_WARNING "Failed to remap code region executable\n");
    }
  } else if (memory->SetMemoryAttributes(memory, base + code_size, image_size - code_size,
                                         EFI_MEMORY_XP) != EFI_SUCCESS) {
    log_message(LOG_WARNING "Failed to remap data region non-executable\n");
  }
}
