#include "efi_stub/memory/kernel_window.h"

#include "efi_stub/memory/pages.h"
#include "efi_stub/text/console.h"
#include "freestanding/alignment.h"
#include "freestanding/byte_order.h"
#include "image/layout.h"
#include "image/payload.h"

static_assert(KERNEL_WINDOW_OFFSET + SECTION_TABLE_SIZE <= TEXT_OFFSET);

namespace {

// Wherever a block of this size lies, it holds a window.
constexpr uint32_t allocation_size = KERNEL_WINDOW_SIZE + KERNEL_BASE_ALIGNMENT;

// The base itself need not be free: nothing below the window is touched.
uint32_t choose_kernel_base(uint32_t allocation) {
  if (allocation % KERNEL_BASE_ALIGNMENT <= KERNEL_WINDOW_OFFSET) {
    return align_down(allocation, KERNEL_BASE_ALIGNMENT);
  }
  const uint32_t kernel_base = align_up(allocation, KERNEL_BASE_ALIGNMENT);
  log_message(LOG_INFO "Free memory starts at 0x%lx, setting kernel_base to 0x%lx\n", allocation,
              kernel_base);
  return kernel_base;
}

}  // namespace

EFI_STATUS reserve_kernel_memory(kernel_placement& placement) {
  uint32_t allocation = 0;
  const EFI_STATUS status =
      read_le32(inflated_size_trailer) > LARGEST_UEFI_KERNEL
          ? EFI_OUT_OF_RESOURCES
          : allocate_lowest_pages_above(allocation_size, EFI_PAGE_SIZE, allocation, 0);
  if (status != EFI_SUCCESS) {
    log_message(LOG_ERROR "Unable to allocate memory for uncompressed kernel.\n");
    return status;
  }

  const uint32_t kernel_base = choose_kernel_base(allocation);
  placement = {.image_addr = kernel_base + TEXT_OFFSET,
               .image_size = 0,
               .reserve_addr = kernel_base + KERNEL_WINDOW_OFFSET,
               .reserve_size = KERNEL_WINDOW_SIZE};

  const uint32_t head = placement.reserve_addr - allocation;
  const uint32_t tail = allocation_size - head - KERNEL_WINDOW_SIZE;
  free_page_range(head, allocation);
  free_page_range(tail, placement.reserve_addr + KERNEL_WINDOW_SIZE);

  log_message(LOG_DEBUG "image addr == 0x%lx, reserve_addr == 0x%lx\n", placement.image_addr,
              placement.reserve_addr);
  return EFI_SUCCESS;
}
