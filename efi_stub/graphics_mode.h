// Sets the graphics mode that the command line asks for.
#pragma once

#include "efi_stub/uefi/graphics.h"

using mode_information = EFI_GRAPHICS_OUTPUT_MODE_INFORMATION;

// Any other mode can be drawn on only through boot services.
inline bool has_framebuffer(const mode_information& info) {
  return info.PixelFormat <= PixelBitMask;
}

// Acts on graphics_request. If that cannot be done, it says why and the mode stays as it is.
void apply_graphics_request(EFI_GRAPHICS_OUTPUT_PROTOCOL& output);

// Bits per pixel: from the lowest to the highest bit of any mask, or 32 for the other formats.
uint8_t pixel_depth(EFI_GRAPHICS_PIXEL_FORMAT pixel_format, EFI_PIXEL_BITMASK pixel_information);

// The lowest set bit, and the span up to the highest. Both are 0 for an empty mask.
void mask_position_and_size(uint32_t mask, uint8_t& position, uint8_t& size);
