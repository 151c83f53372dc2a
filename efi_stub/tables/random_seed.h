// Hands the kernel a seed for its random numbers.
#pragma once

#include "efi_stub/uefi/base.h"

// Names both the table and the vendor of the variable "RandomSeed".
constexpr EFI_GUID QUARN_EFI_SEED_TABLE_GUID = {
    0x1CE1E5BC, 0x7CEB, 0x42F2, {0x81, 0xE5, 0x8A, 0xAD, 0xF1, 0x80, 0xF5, 0x7B}};

// Published for the kernel, which reads it by offset.
struct [[gnu::packed]] random_seed_record {
  uint32_t seed_size;
  uint8_t seed_bytes[];
};
static_assert(sizeof(random_seed_record) == 4);

// Publishes, in this order: 32 bytes from the firmware's generator; the variable "RandomSeed", if
// it can be deleted; and the seed of a table that a boot loader left. With no fresh byte it fails,
// and that table stays as it is. Seed bytes are wiped before their memory is released.
EFI_STATUS install_random_seed();

// Fills `buffer` from the firmware's generator, with its default algorithm.
[[nodiscard]] EFI_STATUS read_firmware_rng(uint32_t size, uint8_t* buffer);
