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

// What it takes to undo the loading.
struct published_ramdisk {
  initrd_record* record;  // null if there is none
  uint32_t allocated;     // may be more than the record's size
};

// Takes the RAM disk that the firmware offers through LoadFile2, and measures it; or else the
// "initrd=" files of `loaded_image`, which are not measured. Finding none is a success.
// `loaded_image` may be null, and so may `published`, which is written only if a table is.
EFI_STATUS load_initial_ramdisk(const EFI_LOADED_IMAGE_PROTOCOL* loaded_image, uint32_t soft_limit,
                                uint32_t hard_limit, published_ramdisk* published);

// Withdraws the table and releases the record and the pages, unless there is no record.
void drop_initial_ramdisk(const published_ramdisk& disk);
