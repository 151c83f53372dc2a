// The system table and the two service tables. Here and in the protocols, a function that the stub
// does not call is an untyped pointer, and a record ends with the last field that the stub uses.
#pragma once

#include "efi_stub/uefi/base.h"
#include "efi_stub/uefi/console.h"
#include "efi_stub/uefi/device_path.h"
#include "efi_stub/uefi/memory.h"

struct EFI_TABLE_HEADER {
  uint64_t Signature;
  uint32_t Revision;
  uint32_t HeaderSize;
  uint32_t CRC32;
  uint32_t Reserved;
};
static_assert(sizeof(EFI_TABLE_HEADER) == 24);

constexpr uint32_t EVT_TIMER = 0x80000000;
enum EFI_TIMER_DELAY : uint32_t { TimerRelative = 2 };
enum EFI_LOCATE_SEARCH_TYPE : uint32_t { ByProtocol = 2 };

struct EFI_BOOT_SERVICES {
  EFI_TABLE_HEADER Hdr;
  void* RaiseTPL;
  void* RestoreTPL;
  EFI_STATUS (*AllocatePages)(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                              EFI_PHYSICAL_ADDRESS* Memory);
  EFI_STATUS (*FreePages)(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
  EFI_STATUS (*GetMemoryMap)(UINTN* MemoryMapSize, void* MemoryMap, UINTN* MapKey,
                             UINTN* DescriptorSize, uint32_t* DescriptorVersion);
  EFI_STATUS (*AllocatePool)(EFI_MEMORY_TYPE PoolType, UINTN Size, void** Buffer);
  EFI_STATUS (*FreePool)(void* Buffer);
  EFI_STATUS (*CreateEvent)(uint32_t Type, EFI_TPL NotifyTpl, void* NotifyFunction,
                            void* NotifyContext, EFI_EVENT* Event);
  EFI_STATUS (*SetTimer)(EFI_EVENT Event, EFI_TIMER_DELAY Type, uint64_t TriggerTime);
  EFI_STATUS (*WaitForEvent)(UINTN NumberOfEvents, EFI_EVENT* Event, UINTN* Index);
  void* SignalEvent;
  EFI_STATUS (*CloseEvent)(EFI_EVENT Event);
  void* CheckEvent;
  void* InstallProtocolInterface;
  void* ReinstallProtocolInterface;
  void* UninstallProtocolInterface;
  EFI_STATUS (*HandleProtocol)(EFI_HANDLE Handle, const EFI_GUID* Protocol, void** Interface);
  void* Reserved;
  void* RegisterProtocolNotify;
  EFI_STATUS (*LocateHandle)(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID* Protocol,
                             void* SearchKey, UINTN* BufferSize, EFI_HANDLE* Buffer);
  EFI_STATUS (*LocateDevicePath)(const EFI_GUID* Protocol,
                                 const EFI_DEVICE_PATH_PROTOCOL** DevicePath, EFI_HANDLE* Device);
  EFI_STATUS (*InstallConfigurationTable)(const EFI_GUID* Guid, void* Table);
  void* LoadImage;
  void* StartImage;
  void* Exit;
  void* UnloadImage;
  EFI_STATUS (*ExitBootServices)(EFI_HANDLE ImageHandle, UINTN MapKey);
  void* GetNextMonotonicCount;
  EFI_STATUS (*Stall)(UINTN Microseconds);
  void* SetWatchdogTimer;
  void* ConnectController;
  EFI_STATUS (*DisconnectController)(EFI_HANDLE ControllerHandle, EFI_HANDLE DriverImageHandle,
                                     EFI_HANDLE ChildHandle);
  void* OpenProtocol;
  void* CloseProtocol;
  void* OpenProtocolInformation;
  void* ProtocolsPerHandle;
  void* LocateHandleBuffer;
  EFI_STATUS (*LocateProtocol)(const EFI_GUID* Protocol, void* Registration, void** Interface);
};
PIN_OFFSET(EFI_BOOT_SERVICES, AllocatePages, 32);
PIN_OFFSET(EFI_BOOT_SERVICES, CloseEvent, 68);
PIN_OFFSET(EFI_BOOT_SERVICES, HandleProtocol, 88);
PIN_OFFSET(EFI_BOOT_SERVICES, InstallConfigurationTable, 108);
PIN_OFFSET(EFI_BOOT_SERVICES, ExitBootServices, 128);
PIN_OFFSET(EFI_BOOT_SERVICES, DisconnectController, 148);
PIN_OFFSET(EFI_BOOT_SERVICES, LocateProtocol, 172);

constexpr EFI_GUID EFI_GLOBAL_VARIABLE = {
    0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
constexpr uint32_t EFI_VARIABLE_NON_VOLATILE = 0x1;

struct EFI_RUNTIME_SERVICES {
  EFI_TABLE_HEADER Hdr;
  void* GetTime;
  void* SetTime;
  void* GetWakeupTime;
  void* SetWakeupTime;
  EFI_STATUS (*SetVirtualAddressMap)(UINTN MemoryMapSize, UINTN DescriptorSize,
                                     uint32_t DescriptorVersion, void* VirtualMap);
  void* ConvertPointer;
  EFI_STATUS (*GetVariable)(const char16_t* VariableName, const EFI_GUID* VendorGuid,
                            uint32_t* Attributes, UINTN* DataSize, void* Data);
  void* GetNextVariableName;
  EFI_STATUS (*SetVariable)(const char16_t* VariableName, const EFI_GUID* VendorGuid,
                            uint32_t Attributes, UINTN DataSize, const void* Data);
};
PIN_OFFSET(EFI_RUNTIME_SERVICES, SetVirtualAddressMap, 40);
PIN_OFFSET(EFI_RUNTIME_SERVICES, SetVariable, 56);

struct EFI_CONFIGURATION_TABLE {
  EFI_GUID VendorGuid;
  void* VendorTable;
};
PIN_OFFSET(EFI_CONFIGURATION_TABLE, VendorTable, 16);

constexpr uint64_t EFI_SYSTEM_TABLE_SIGNATURE = 0x5453595320494249;  // "IBI SYST"

struct EFI_SYSTEM_TABLE {
  EFI_TABLE_HEADER Hdr;
  const char16_t* FirmwareVendor;
  uint32_t FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* ConIn;
  EFI_HANDLE ConsoleOutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* ConOut;
  EFI_HANDLE StandardErrorHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* StdErr;
  EFI_RUNTIME_SERVICES* RuntimeServices;
  EFI_BOOT_SERVICES* BootServices;
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE* ConfigurationTable;
};
PIN_OFFSET(EFI_SYSTEM_TABLE, ConIn, 36);
PIN_OFFSET(EFI_SYSTEM_TABLE, ConOut, 44);
PIN_OFFSET(EFI_SYSTEM_TABLE, RuntimeServices, 56);
PIN_OFFSET(EFI_SYSTEM_TABLE, ConfigurationTable, 68);

// Configuration tables that the firmware publishes.

constexpr EFI_GUID EFI_DTB_TABLE_GUID = {
    0xB1B621D5, 0xF19C, 0x41A5, {0x83, 0x0B, 0xD9, 0x15, 0x2C, 0x69, 0xAA, 0xE0}};

constexpr EFI_GUID EFI_RT_PROPERTIES_TABLE_GUID = {
    0xEB66918A, 0x7EEF, 0x402A, {0x84, 0x2E, 0x93, 0x1D, 0x21, 0xC3, 0x8A, 0xE9}};
constexpr uint32_t EFI_RT_SUPPORTED_SET_VIRTUAL_ADDRESS_MAP = 0x80;

struct EFI_RT_PROPERTIES_TABLE {
  uint16_t Version;
  uint16_t Length;
  uint32_t RuntimeServicesSupported;
};
static_assert(sizeof(EFI_RT_PROPERTIES_TABLE) == 8);
