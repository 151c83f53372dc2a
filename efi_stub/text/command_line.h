// Turns the image's UTF-16 load options into the kernel's UTF-8 command line.
#pragma once

#include <string_view>

#include "efi_stub/uefi/loaded_image.h"

// The size of the longest command line, with its NUL.
constexpr uint32_t command_line_limit = 1024;

// Measures the load options into the TPM and converts them up to their first NUL or line feed. A
// line that is too long is cut at its last unquoted white space. Returns pool memory of `size_out`
// bytes, or null if there is none.
[[nodiscard]] char* convert_load_options(const EFI_LOADED_IMAGE_PROTOCOL& loaded_image,
                                         int32_t& size_out);

// Lets a platform replace the load options before they are searched for files. This one does not.
void adjust_load_options(const void*& options_inout, uint32_t& size_inout);

// The whole units of `size` bytes of load options, which need not be terminated and may be null.
inline std::u16string_view load_option_units(const void* options, uint32_t size) {
  return {static_cast<const char16_t*>(options), options != nullptr ? size / sizeof(char16_t) : 0};
}
