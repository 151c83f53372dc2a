#include "efi_stub/pci_dma.h"

#include "efi_stub/firmware.h"
#include "efi_stub/text/console.h"
#include "efi_stub/uefi/pci.h"

namespace {

constexpr uint32_t command_offset = 0x04;
constexpr uint16_t command_bus_master = 0x0004;

constexpr uint32_t class_offset = 0x0A;
constexpr uint16_t class_vga = 0x0300;
constexpr uint16_t class_pci_bridge = 0x0604;

EFI_PCI_IO_PROTOCOL* pci_function(EFI_HANDLE handle) {
  EFI_PCI_IO_PROTOCOL* pci = nullptr;
  return handle_protocol(handle, EFI_PCI_IO_PROTOCOL_GUID, pci) == EFI_SUCCESS ? pci : nullptr;
}

bool read_config(EFI_PCI_IO_PROTOCOL& pci, uint32_t offset, uint16_t& value) {
  return pci.Pci.Read(&pci, EfiPciIoWidthUint16, offset, 1, &value) == EFI_SUCCESS;
}

bool is_behind_bridge(EFI_PCI_IO_PROTOCOL& pci) {
  UINTN segment = 0;
  UINTN bus = 0;
  UINTN device = 0;
  UINTN function = 0;
  return pci.GetLocation(&pci, &segment, &bus, &device, &function) == EFI_SUCCESS && bus != 0;
}

// A display keeps its driver, because the framebuffer would go with it.
void disconnect_drivers(EFI_HANDLE handle) {
  EFI_PCI_IO_PROTOCOL* pci = pci_function(handle);
  if (pci == nullptr || !is_behind_bridge(*pci)) return;
  uint16_t device_class = 0;
  if (!read_config(*pci, class_offset, device_class) || device_class == class_vga) return;
  boot_services().DisconnectController(handle, nullptr, nullptr);
}

void stop_bridge(EFI_HANDLE handle) {
  EFI_PCI_IO_PROTOCOL* pci = pci_function(handle);
  if (pci == nullptr) return;
  uint16_t device_class = 0;
  if (!read_config(*pci, class_offset, device_class) || device_class != class_pci_bridge) return;
  uint16_t command = 0;
  if (!read_config(*pci, command_offset, command) || (command & command_bus_master) == 0) return;

  command ^= command_bus_master;
  if (pci->Pci.Write(pci, EfiPciIoWidthUint16, command_offset, 1, &command) != EFI_SUCCESS) {
    log_message(LOG_ERROR "Failed to disable PCI busmastering\n");
  }
}

void report_missing_handles() {
  log_message(LOG_ERROR "Failed to locate PCI I/O handles'\n");
}

}  // namespace

void disable_bridge_bus_mastering() {
  uint32_t size = 0;
  const EFI_STATUS status = probe_handles(EFI_PCI_IO_PROTOCOL_GUID, size);
  if (status != EFI_BUFFER_TOO_SMALL) {
    if (status != EFI_SUCCESS && status != EFI_NOT_FOUND) report_missing_handles();
    return;
  }

  EFI_HANDLE* buffer = nullptr;
  if (allocate_pool(EfiLoaderData, size, buffer) != EFI_SUCCESS) {
    log_message(LOG_ERROR "Failed to allocate memory for 'pci_handle'\n");
    return;
  }
  std::span<EFI_HANDLE> handles;
  if (locate_handles(EFI_PCI_IO_PROTOCOL_GUID, buffer, size, handles) == EFI_SUCCESS) {
    // Drivers first: one may need DMA to bring its device to rest.
    for (EFI_HANDLE handle : handles) disconnect_drivers(handle);
    for (EFI_HANDLE handle : handles) stop_bridge(handle);
  } else {
    report_missing_handles();
  }
  free_pool(buffer);
}
