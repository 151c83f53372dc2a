// One function of a PCI device.
#pragma once

#include "efi_stub/uefi/base.h"

constexpr EFI_GUID EFI_PCI_IO_PROTOCOL_GUID = {
    0x4CF5B200, 0x68B8, 0x4CA5, {0x9E, 0xEC, 0xB2, 0x3E, 0x3F, 0x50, 0x02, 0x9A}};

enum EFI_PCI_IO_PROTOCOL_WIDTH : uint32_t { EfiPciIoWidthUint16 = 1 };

struct EFI_PCI_IO_PROTOCOL;

struct EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS {
  EFI_STATUS (*Read)(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, uint32_t Offset,
                     UINTN Count, void* Buffer);
  EFI_STATUS (*Write)(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, uint32_t Offset,
                      UINTN Count, void* Buffer);
};

struct EFI_PCI_IO_PROTOCOL {
  void* PollMem;
  void* PollIo;
  void* Mem[2];
  void* Io[2];
  EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS Pci;
  void* CopyMem;
  void* Map;
  void* Unmap;
  void* AllocateBuffer;
  void* FreeBuffer;
  void* Flush;
  EFI_STATUS (*GetLocation)(EFI_PCI_IO_PROTOCOL* This, UINTN* SegmentNumber, UINTN* BusNumber,
                            UINTN* DeviceNumber, UINTN* FunctionNumber);
};
PIN_OFFSET(EFI_PCI_IO_PROTOCOL, Pci, 24);
PIN_OFFSET(EFI_PCI_IO_PROTOCOL, GetLocation, 56);
