// What the firmware knows about a running image.
#pragma once

#include "efi_stub/uefi/services.h"

constexpr EFI_GUID EFI_LOADED_IMAGE_PROTOCOL_GUID = {
    0x5B1B31A1, 0x9562, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

struct EFI_LOADED_IMAGE_PROTOCOL {
  uint32_t Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE* SystemTable;
  EFI_HANDLE DeviceHandle;
  EFI_DEVICE_PATH_PROTOCOL* FilePath;
  void* Reserved;
  uint32_t LoadOptionsSize;  // in bytes
  const void* LoadOptions;
};
PIN_OFFSET(EFI_LOADED_IMAGE_PROTOCOL, DeviceHandle, 12);
PIN_OFFSET(EFI_LOADED_IMAGE_PROTOCOL, LoadOptions, 28);
