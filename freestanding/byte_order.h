// Reads of multi-byte values at any alignment.
#pragma once

#include <cstdint>

inline uint16_t read_le16(const void* address) {
  const auto* byte = static_cast<const uint8_t*>(address);
  return static_cast<uint16_t>(byte[0] | byte[1] << 8);
}

inline uint32_t read_le32(const void* address) {
  const auto* byte = static_cast<const uint8_t*>(address);
  return byte[0] | uint32_t{byte[1]} << 8 | uint32_t{byte[2]} << 16 | uint32_t{byte[3]} << 24;
}

inline uint32_t read_be32(const void* address) {
  const auto* byte = static_cast<const uint8_t*>(address);
  return uint32_t{byte[0]} << 24 | uint32_t{byte[1]} << 16 | uint32_t{byte[2]} << 8 | byte[3];
}
