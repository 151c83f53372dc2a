// The standard memory functions. They also run with the MMU off, so they make no unaligned access.

#include <cstdint>
#include <cstring>

#include "freestanding/alignment.h"

namespace {

// Safe for overlapping ranges as long as `to` is the lower one.
void copy_upward(uint8_t* to, const uint8_t* from, size_t size) {
  if (is_word_aligned(to) && is_word_aligned(from)) {
    for (; size >= sizeof(memory_word); size -= sizeof(memory_word)) {
      *reinterpret_cast<memory_word*>(to) = *reinterpret_cast<const memory_word*>(from);
      to += sizeof(memory_word);
      from += sizeof(memory_word);
    }
  }
  for (; size > 0; --size) *to++ = *from++;
}

}  // namespace

extern "C" {

void* memcpy(void* destination, const void* source, size_t size) {
  copy_upward(static_cast<uint8_t*>(destination), static_cast<const uint8_t*>(source), size);
  return destination;
}

void* memmove(void* destination, const void* source, size_t size) {
  auto* to = static_cast<uint8_t*>(destination);
  const auto* from = static_cast<const uint8_t*>(source);
  if (reinterpret_cast<uintptr_t>(to) <= reinterpret_cast<uintptr_t>(from)) {
    copy_upward(to, from, size);
  } else {
    for (; size > 0; --size) to[size - 1] = from[size - 1];
  }
  return destination;
}

void* memset(void* destination, int value, size_t size) {
  auto* to = static_cast<uint8_t*>(destination);
  for (; size > 0; --size) *to++ = static_cast<uint8_t>(value);
  return destination;
}

int memcmp(const void* left, const void* right, size_t size) {
  const auto* left_bytes = static_cast<const uint8_t*>(left);
  const auto* right_bytes = static_cast<const uint8_t*>(right);
  for (size_t i = 0; i < size; ++i) {
    if (left_bytes[i] != right_bytes[i]) return left_bytes[i] - right_bytes[i];
  }
  return 0;
}

void* memchr(const void* memory, int value, size_t size) {
  for (const auto* byte = static_cast<const uint8_t*>(memory); size > 0; --size, ++byte) {
    if (*byte == static_cast<uint8_t>(value)) return const_cast<uint8_t*>(byte);
  }
  return nullptr;
}
}
