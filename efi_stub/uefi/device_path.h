// Device paths: runs of nodes, each at any alignment.
#pragma once

#include "efi_stub/uefi/base.h"

constexpr uint8_t MEDIA_DEVICE_PATH = 0x04;
constexpr uint8_t MEDIA_VENDOR_DP = 0x03;
constexpr uint8_t MEDIA_FILEPATH_DP = 0x04;  // a UTF-16 path follows the node's header
constexpr uint8_t END_DEVICE_PATH_TYPE = 0x7F;
constexpr uint8_t END_ENTIRE_DEVICE_PATH_SUBTYPE = 0xFF;

struct EFI_DEVICE_PATH_PROTOCOL {
  uint8_t Type;
  uint8_t SubType;
  uint8_t Length[2];  // of the whole node, little-endian
};
static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4);

struct VENDOR_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Guid;
};
static_assert(sizeof(VENDOR_DEVICE_PATH) == 20);

constexpr EFI_GUID EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID = {
    0x05C99A21, 0xC70F, 0x4AD2, {0x8A, 0x5F, 0x35, 0xDF, 0x33, 0x43, 0xF5, 0x1E}};

struct EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL {
  void* ConvertTextToDeviceNode;
  EFI_DEVICE_PATH_PROTOCOL* (*ConvertTextToDevicePath)(const char16_t* Text);  // pool memory
};
PIN_OFFSET(EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL, ConvertTextToDevicePath, 4);
