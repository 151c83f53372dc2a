// An empty record for the kernel to fill. It can publish none itself once boot services are gone.
#pragma once

#include "efi_stub/uefi/base.h"

constexpr EFI_GUID QUARN_EFI_MEMORY_RESERVATION_TABLE_GUID = {
    0x888EB0C6, 0x8EDE, 0x4FF5, {0xA8, 0xF0, 0x9A, 0xEE, 0x5C, 0xB9, 0x77, 0xC2}};

// What the fields mean is the kernel's business.
struct memory_reservation_record {
  uint32_t words[2];
  uint64_t double_word;
};
static_assert(sizeof(memory_reservation_record) == 16);

void publish_memory_reservation_table();
