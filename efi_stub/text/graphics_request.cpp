#include "efi_stub/text/graphics_request.h"

#include "efi_stub/text/character_class.h"
#include "efi_stub/text/numbers.h"
#include "efi_stub/text/tokens.h"
#include "efi_stub/uefi/graphics.h"

graphics_request_record graphics_request = {};

namespace {

void try_mode_item(const char* item) {
  if (!take_prefix(item, "mode=")) return;
  const auto mode = static_cast<uint32_t>(parse_unsigned_number(item, &item, 0));
  if (!at_item_end(item)) return;
  graphics_request.kind = GRAPHICS_REQUEST_MODE;
  graphics_request.mode = mode;
}

// Keeps as many low bits as `value` has.
template <typename T>
bool take_decimal(const char*& text, T& value) {
  if (!is_digit(*text)) return false;
  value = static_cast<T>(parse_unsigned_number(text, &text, 10));
  return true;
}

void try_resolution_item(const char* item) {
  graphics_request_record request = {};
  request.kind = GRAPHICS_REQUEST_RESOLUTION;
  request.width = 0;
  request.pixel_format = any_pixel_format;
  request.depth = any_depth;

  if (!take_decimal(item, request.width)) return;
  if (!take_prefix(item, "x") || !take_decimal(item, request.height)) return;
  if (take_prefix(item, "-rgb")) {
    request.pixel_format = PixelRedGreenBlueReserved8BitPerColor;
  } else if (take_prefix(item, "-bgr")) {
    request.pixel_format = PixelBlueGreenRedReserved8BitPerColor;
  } else if (take_prefix(item, "-") && !take_decimal(item, request.depth)) {
    return;
  }
  if (at_item_end(item)) graphics_request = request;
}

}  // namespace

void parse_graphics_option(const char* text) {
  for (; *text != '\0'; text = skip_item(text)) {
    try_mode_item(text);
    try_resolution_item(text);
    if (first_item_is(text, "auto")) graphics_request.kind = GRAPHICS_REQUEST_AUTO;
    if (first_item_is(text, "list")) graphics_request.kind = GRAPHICS_REQUEST_LIST;
  }
}
