#include "efi_stub/text/console.h"

#include <array>
#include <bit>

#include "efi_stub/firmware.h"
#include "efi_stub/text/format.h"
#include "efi_stub/text/options.h"
#include "efi_stub/text/unicode.h"

namespace {

constexpr char level_marker = '\001';
constexpr int32_t no_level = -1;

// Returns the message's level and moves past its marker.
int32_t take_level(const char*& message) {
  if (message[0] != level_marker) return no_level;
  const char level = message[1];
  const bool levelled = level >= '0' && level <= '7';
  if (levelled || level == 'c') message += 2;
  return levelled ? level - '0' : no_level;
}

uint32_t take_character(const char*& text) {
  constexpr uint32_t last_value = 0x10'FFFF;
  const auto lead = static_cast<uint8_t>(*text++);
  const auto size = static_cast<uint32_t>(std::countl_one(lead));
  if (size < 2 || size > 4) return lead;

  uint32_t value = lead & (0x7FU >> size);
  for (uint32_t i = 0; i < size - 1; ++i) {
    const auto byte = static_cast<uint8_t>(text[i]);
    if (std::countl_one(byte) != 1) return lead;
    value = value << continuation_bits | (byte & 0x3F);
  }
  if (value > last_value || is_surrogate(value) || utf8_size(value) != size) return lead;
  text += size - 1;
  return value;
}

EFI_STATUS wait_with_timer(EFI_SIMPLE_TEXT_INPUT_PROTOCOL& input, EFI_EVENT timer,
                           uint32_t microseconds, EFI_INPUT_KEY& key) {
  constexpr uint64_t ticks_per_microsecond = 10;
  EFI_STATUS status =
      boot_services().SetTimer(timer, TimerRelative, microseconds * ticks_per_microsecond);
  if (status != EFI_SUCCESS) return status;

  std::array events = {input.WaitForKey, timer};
  UINTN signalled = 0;
  status = boot_services().WaitForEvent(events.size(), events.data(), &signalled);
  if (status != EFI_SUCCESS) return status;
  return signalled == 0 ? input.ReadKeyStroke(&input, &key) : EFI_TIMEOUT;
}

}  // namespace

int32_t log_message(const char* message, ...) {
  const char* format = message;
  const int32_t level = take_level(format);
  if (level >= log_level) return 0;
  if (level != no_level) console_write_utf8("EFI stub: ");

  std::array<char, 256> text;
  va_list values;
  va_start(values, message);
  const uint32_t length = stub_vsnprintf(text.data(), text.size(), format, values);
  va_end(values);

  console_write_utf8(text.data());
  if (length < text.size()) return static_cast<int32_t>(length);
  console_write_utf8("[Message truncated]\n");
  return -1;
}

const char* console_write_utf8(const char* text) {
  std::array<char16_t, 128> piece;
  size_t pending = 0;
  while (*text != '\0') {
    uint32_t value = take_character(text);
    if (value == '\n') {
      piece[pending++] = u'\r';
    } else if (value >= first_paired_value) {
      value -= first_paired_value;
      piece[pending++] = static_cast<char16_t>(first_high_surrogate + (value >> surrogate_bits));
      value = first_low_surrogate + value % (1 << surrogate_bits);
    }
    piece[pending++] = static_cast<char16_t>(value);

    // The next character may take two units, and the terminator one.
    if (pending + 3 > piece.size() || *text == '\0') {
      piece[pending] = u'\0';
      console_write_utf16(piece.data());
      pending = 0;
    }
  }
  return text;
}

EFI_STATUS console_write_utf16(const char16_t* text) {
  return system_table->ConOut->OutputString(system_table->ConOut, text);
}

EFI_STATUS wait_for_key_or_timeout(uint32_t microseconds, EFI_INPUT_KEY& key) {
  if (system_table->ConIn == nullptr) return EFI_UNSUPPORTED;

  EFI_EVENT timer = nullptr;
  EFI_STATUS status = boot_services().CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &timer);
  if (status != EFI_SUCCESS) return status;
  status = wait_with_timer(*system_table->ConIn, timer, microseconds, key);
  boot_services().CloseEvent(timer);
  return status;
}
