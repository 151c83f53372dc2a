// Rounding to a power of two, and moving memory a word at a time where that is allowed.
#pragma once

#include <concepts>
#include <cstdint>
#include <type_traits>

template <std::unsigned_integral T>
constexpr T align_down(T value, std::type_identity_t<T> alignment) {
  return value & ~(alignment - 1);
}

// Wraps to 0 above the last multiple that T can hold.
template <std::unsigned_integral T>
constexpr T align_up(T value, std::type_identity_t<T> alignment) {
  return align_down<T>(value + (alignment - 1), alignment);
}

// Four bytes of any object. With the MMU off, only an aligned word may be accessed as one.
using memory_word [[gnu::may_alias]] = uint32_t;

inline bool is_word_aligned(const void* address) {
  return reinterpret_cast<uintptr_t>(address) % sizeof(memory_word) == 0;
}
