// The scalar types, status values and GUID of UEFI, for a 32-bit processor.
#pragma once

#include <cstddef>
#include <cstdint>

using BOOLEAN = uint8_t;
using UINTN = uint32_t;
using EFI_STATUS = UINTN;
using EFI_HANDLE = void*;
using EFI_EVENT = void*;
using EFI_TPL = UINTN;
using EFI_PHYSICAL_ADDRESS = uint64_t;
using EFI_VIRTUAL_ADDRESS = uint64_t;

constexpr EFI_STATUS EFI_SUCCESS = 0;
constexpr EFI_STATUS EFI_LOAD_ERROR = 0x80000001;
constexpr EFI_STATUS EFI_INVALID_PARAMETER = 0x80000002;
constexpr EFI_STATUS EFI_UNSUPPORTED = 0x80000003;
constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = 0x80000005;
constexpr EFI_STATUS EFI_NOT_READY = 0x80000006;
constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = 0x80000009;
constexpr EFI_STATUS EFI_NOT_FOUND = 0x8000000E;
constexpr EFI_STATUS EFI_TIMEOUT = 0x80000012;

struct EFI_GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16);

// Pins the offset of a field in a record that holds pointers. The firmware's layout is the 32-bit
// one; a 64-bit host, where the tests run, has its own.
#define PIN_OFFSET(type, field, offset) \
  static_assert(sizeof(void*) != 4 || offsetof(type, field) == (offset))
