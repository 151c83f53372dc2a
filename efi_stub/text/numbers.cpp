#include "efi_stub/text/numbers.h"

#include <algorithm>
#include <cstring>

#include "efi_stub/text/character_class.h"

namespace {

// Right for letters and harmless for digits.
char lower_case(char character) {
  return static_cast<char>(character | 0x20);
}

bool has_hex_prefix(const char* text) {
  return text[0] == '0' && lower_case(text[1]) == 'x';
}

uint32_t base_of(const char* text) {
  if (has_hex_prefix(text) && is_hex_digit(text[2])) return 16;
  return text[0] == '0' ? 8 : 10;
}

uint32_t digit_value(char digit) {
  return static_cast<uint32_t>(is_digit(digit) ? digit - '0' : lower_case(digit) - 'a' + 10);
}

}  // namespace

uint64_t parse_unsigned_number(const char* text, const char** end_out, uint32_t base) {
  if (base == 0) base = base_of(text);
  if (base == 16 && has_hex_prefix(text)) text += 2;

  uint64_t value = 0;
  for (; is_hex_digit(*text) && digit_value(*text) < base; ++text) {
    value = value * base + digit_value(*text);
  }
  if (end_out != nullptr) *end_out = text;
  return value;
}

int32_t parse_signed_number(const char* text, const char** end_out, uint32_t base) {
  const bool negative = *text == '-';
  const uint64_t value = parse_unsigned_number(negative ? text + 1 : text, end_out, base);
  return static_cast<int32_t>(negative ? 0 - value : value);
}

uint64_t parse_size_with_suffix(const char* text, const char** end_out) {
  static constexpr char suffixes[] = "kmgtpe";
  uint64_t value = parse_unsigned_number(text, &text, 0);
  if (const char* suffix = strchr(suffixes, lower_case(*text)); suffix != nullptr) {
    for (const char* power = suffixes; power <= suffix; ++power) value <<= 10;
    ++text;
  }
  if (end_out != nullptr) *end_out = text;
  return value;
}

integer_item next_integer_item(const char*& cursor_inout, int32_t* value_out) {
  if (cursor_inout == nullptr || *cursor_inout == '\0') return integer_item::none;

  const char* const digits = *cursor_inout == '-' ? cursor_inout + 1 : cursor_inout;
  const int32_t value = parse_signed_number(cursor_inout, &cursor_inout, 0);
  if (value_out != nullptr) *value_out = value;

  if (cursor_inout == digits) return integer_item::none;
  if (*cursor_inout == '-') return integer_item::range;
  if (*cursor_inout != ',') return integer_item::last;
  ++cursor_inout;
  return integer_item::comma;
}

const char* read_integer_list(const char* text, int32_t count, int32_t* values) {
  // One range can span 2^32 integers. In 32 bits the index would wrap and leave the array.
  int64_t index = 1;
  while (count == 0 || index < count) {
    int32_t* const target = count == 0 ? values : values + index;
    const integer_item item = next_integer_item(text, target);
    if (item == integer_item::none) break;

    if (item == integer_item::range) {
      // The upper bound is not consumed: the next round reads it as an item of its own.
      const int64_t low = *target;
      const int64_t span = parse_signed_number(++text, nullptr, 0) - low;
      if (span < 0) break;
      for (int64_t i = 0; i < span && index + i < count; ++i) {
        target[i] = static_cast<int32_t>(low + i);
      }
      index += span;
    } else {
      ++index;
      if (item == integer_item::last) break;
    }
  }
  values[0] = static_cast<int32_t>(std::min<int64_t>(index - 1, INT32_MAX));
  return text;
}
