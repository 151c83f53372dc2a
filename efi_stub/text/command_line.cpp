#include "efi_stub/text/command_line.h"

#include "efi_stub/firmware.h"
#include "efi_stub/measurement.h"
#include "efi_stub/text/character_class.h"
#include "efi_stub/text/console.h"
#include "efi_stub/text/format.h"
#include "efi_stub/text/unicode.h"

namespace {

// Moves past one character and returns the bytes that the formatter writes for it. A high surrogate
// at the very end counts for nothing, which keeps the formatter from looking behind it.
uint32_t take_character_size(std::u16string_view& units) {
  const char16_t unit = units.front();
  units.remove_prefix(1);
  if (is_high_surrogate(unit)) {
    if (units.empty()) return 0;
    if (is_low_surrogate(units.front())) {
      units.remove_prefix(1);
      return utf8_size(first_paired_value);
    }
  }
  return utf8_size(unit);
}

uint32_t command_line_length(std::u16string_view units) {
  uint32_t bytes = 0;
  uint32_t cut = 0;
  bool in_quote = false;
  while (!units.empty()) {
    const char16_t unit = units.front();
    if (unit == u'\0' || unit == u'\n') break;
    if (unit == u'"') in_quote = !in_quote;
    if (!in_quote && unit < 0x80 && is_white_space(static_cast<char>(unit))) cut = bytes;

    bytes += take_character_size(units);
    if (bytes >= command_line_limit) {
      log_message(LOG_ERROR "Command line is too long: truncated to %d bytes\n", cut);
      return cut;
    }
  }
  return bytes;
}

}  // namespace

char* convert_load_options(const EFI_LOADED_IMAGE_PROTOCOL& loaded_image, int32_t& size_out) {
  const void* const options = loaded_image.LoadOptions;
  const uint32_t size = loaded_image.LoadOptionsSize;

  // All of them: file options count even behind the line's end.
  if (options != nullptr && size != 0) {
    measure_into_pcr(address_of(options), size, measured_event::load_options);
  }

  const uint32_t length = command_line_length(load_option_units(options, size));
  char* line = nullptr;
  if (allocate_pool(EfiLoaderData, length + 1, line) != EFI_SUCCESS) return nullptr;
  stub_snprintf(line, length + 1, "%.*ls", length, options);
  size_out = static_cast<int32_t>(length + 1);
  return line;
}

void adjust_load_options([[maybe_unused]] const void*& options_inout,
                         [[maybe_unused]] uint32_t& size_inout) {}
