// Volumes, their files, and files that a driver delivers whole.
#pragma once

#include "efi_stub/uefi/base.h"
#include "efi_stub/uefi/device_path.h"

constexpr EFI_GUID EFI_FILE_INFO_ID = {
    0x09576E92, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

struct EFI_TIME {
  uint32_t Fields[4];
};

// The fixed part. The file's UTF-16 name follows it.
struct EFI_FILE_INFO {
  uint64_t Size;
  uint64_t FileSize;
  uint64_t PhysicalSize;
  EFI_TIME CreateTime;
  EFI_TIME LastAccessTime;
  EFI_TIME ModificationTime;
  uint64_t Attribute;
};
static_assert(sizeof(EFI_FILE_INFO) == 80);

constexpr uint64_t EFI_FILE_DIRECTORY = 0x10;  // in Attribute
constexpr uint64_t EFI_FILE_MODE_READ = 1;

struct EFI_FILE_PROTOCOL {
  uint64_t Revision;
  EFI_STATUS (*Open)(EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** NewHandle,
                     const char16_t* FileName, uint64_t OpenMode, uint64_t Attributes);
  EFI_STATUS (*Close)(EFI_FILE_PROTOCOL* This);
  void* Delete;
  EFI_STATUS (*Read)(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, void* Buffer);
  void* Write;
  void* GetPosition;
  void* SetPosition;
  EFI_STATUS (*GetInfo)(EFI_FILE_PROTOCOL* This, const EFI_GUID* InformationType,
                        UINTN* BufferSize, void* Buffer);
};
PIN_OFFSET(EFI_FILE_PROTOCOL, Read, 20);
PIN_OFFSET(EFI_FILE_PROTOCOL, GetInfo, 36);

constexpr EFI_GUID EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID = {
    0x964E5B22, 0x6459, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
  uint64_t Revision;
  EFI_STATUS (*OpenVolume)(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* This, EFI_FILE_PROTOCOL** Root);
};
PIN_OFFSET(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL, OpenVolume, 8);

constexpr EFI_GUID EFI_LOAD_FILE2_PROTOCOL_GUID = {
    0x4006C0C1, 0xFCB3, 0x403E, {0x99, 0x6D, 0x4A, 0x6C, 0x87, 0x24, 0xE0, 0x6D}};

struct EFI_LOAD_FILE2_PROTOCOL {
  EFI_STATUS (*LoadFile)(EFI_LOAD_FILE2_PROTOCOL* This, const EFI_DEVICE_PATH_PROTOCOL* FilePath,
                         BOOLEAN BootPolicy, UINTN* BufferSize, void* Buffer);
};
