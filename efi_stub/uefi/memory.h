// Memory types, the memory map's descriptor and the memory attribute protocol.
#pragma once

#include "efi_stub/uefi/base.h"

constexpr uint32_t EFI_PAGE_SIZE = 4096;

enum EFI_ALLOCATE_TYPE : uint32_t { AllocateMaxAddress = 1, AllocateAddress = 2 };

enum EFI_MEMORY_TYPE : uint32_t {
  EfiLoaderData = 2,
  EfiConventionalMemory = 7,
  EfiACPIReclaimMemory = 9,
};

constexpr uint64_t EFI_MEMORY_XP = 0x4000;
constexpr uint64_t EFI_MEMORY_RO = 0x20000;
constexpr uint64_t EFI_MEMORY_HOT_PLUGGABLE = 0x100000;
constexpr uint64_t EFI_MEMORY_RUNTIME = uint64_t{1} << 63;

// In a map, descriptors lie as far apart as the firmware says, which may be more than this size.
struct EFI_MEMORY_DESCRIPTOR {
  EFI_MEMORY_TYPE Type;
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  EFI_VIRTUAL_ADDRESS VirtualStart;
  uint64_t NumberOfPages;
  uint64_t Attribute;
};
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, PhysicalStart) == 8);
static_assert(sizeof(EFI_MEMORY_DESCRIPTOR) == 40);

constexpr EFI_GUID EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID = {
    0xF4560CF6, 0x40EC, 0x4B4A, {0xA1, 0x92, 0xBF, 0x1D, 0x57, 0xD0, 0xB1, 0x89}};

struct EFI_MEMORY_ATTRIBUTE_PROTOCOL {
  EFI_STATUS (*GetMemoryAttributes)(EFI_MEMORY_ATTRIBUTE_PROTOCOL* This, EFI_PHYSICAL_ADDRESS Base,
                                    uint64_t Length, uint64_t* Attributes);
  EFI_STATUS (*SetMemoryAttributes)(EFI_MEMORY_ATTRIBUTE_PROTOCOL* This, EFI_PHYSICAL_ADDRESS Base,
                                    uint64_t Length, uint64_t Attributes);
  EFI_STATUS (*ClearMemoryAttributes)(EFI_MEMORY_ATTRIBUTE_PROTOCOL* This,
                                      EFI_PHYSICAL_ADDRESS Base, uint64_t Length,
                                      uint64_t Attributes);
};
PIN_OFFSET(EFI_MEMORY_ATTRIBUTE_PROTOCOL, ClearMemoryAttributes, 8);
