// What the conversions between UTF-8 and UTF-16 have in common.
#pragma once

#include <cstdint>

constexpr uint32_t first_high_surrogate = 0xD800;
constexpr uint32_t first_low_surrogate = 0xDC00;
constexpr uint32_t first_paired_value = 0x1'0000;
constexpr uint32_t surrogate_bits = 10;
constexpr uint32_t continuation_bits = 6;

constexpr bool is_high_surrogate(uint32_t value) {
  return value >> surrogate_bits == first_high_surrogate >> surrogate_bits;
}

constexpr bool is_low_surrogate(uint32_t value) {
  return value >> surrogate_bits == first_low_surrogate >> surrogate_bits;
}

constexpr bool is_surrogate(uint32_t value) {
  return is_high_surrogate(value) || is_low_surrogate(value);
}

// A lone surrogate takes 3 bytes, as does the U+FFFD that stands in for it.
constexpr uint32_t utf8_size(uint32_t value) {
  if (value < 0x80) return 1;
  if (value < 0x800) return 2;
  return value < first_paired_value ? 3 : 4;
}
