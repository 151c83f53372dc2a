// Loads the files that an option such as "initrd=" names.
#pragma once

#include <string_view>

#include "efi_stub/uefi/loaded_image.h"

// Null until it has been looked up with success.
extern EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL* device_path_from_text_protocol;

// Loads the file named after each occurrence of `prefix` in the load options, end to end, into
// pages at or below `soft_limit` or, failing that, `hard_limit`. A name is a text device path, or
// a path on the volume that the image came from.
//   EFI_SUCCESS     the caller owns the pages
//   EFI_NOT_READY   there was not a byte to load; address and size are 0
//   anything else   nothing stays allocated, and address and size are not written
[[nodiscard]] EFI_STATUS load_files_from_options(const EFI_LOADED_IMAGE_PROTOCOL& loaded_image,
                                                 std::u16string_view prefix, uint32_t soft_limit,
                                                 uint32_t hard_limit, uint32_t* address_out,
                                                 uint32_t* size_out);
