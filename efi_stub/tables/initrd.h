// Loads the initial RAM disk and tells the kernel where it lies.
#pragma once

#include "efi_stub/uefi/loaded_image.h"

// Names both the device path on which the RAM disk is offered and the table.
constexpr EFI_GUID QUARN_EFI_INITRD_MEDIA_GUID = {
    0x5568E427, 0x68FC, 0x4F3D, {0xAC, 0x74, 0xCA, 0x55, 0x52, 0x31, 0xCC, 0x68}};

// Published for the kernel, which reads it by offset.
struct initrd_record {
  uint32_t base;
  uint32_t size;
};
static_assert(sizeof(initrd_record) == 8);

// Takes the RAM disk that the firmware offers through LoadFile2, and measures it; or else the
// "initrd=" files of `loaded_image`, which are not measured. Finding none is a success.
// `loaded_image` may be null, and so may `record_out`, which receives the published record.
EFI_STATUS load_initial_ramdisk(const EFI_LOADED_IMAGE_PROTOCOL* loaded_image, uint32_t soft_limit,
                                uint32_t hard_limit, initrd_record** record_out);
