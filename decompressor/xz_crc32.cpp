// The CRC-32 that XZ Embedded leaves to its host. Every byte of the kernel passes through it.

#include <xz.h>

#include <array>

#include "freestanding/alignment.h"

std::array<uint32_t, 256> xz_crc32_table;

namespace {

constexpr uint32_t reflected_polynomial = 0xEDB88320;

uint32_t shift_out_byte(uint32_t crc) {
  return xz_crc32_table[crc & 0xFF] ^ (crc >> 8);
}

}  // namespace

void xz_crc32_init() {
  for (uint32_t byte = 0; byte < xz_crc32_table.size(); ++byte) {
    uint32_t crc = byte;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc >> 1) ^ ((crc & 1) != 0 ? reflected_polynomial : 0);
    }
    xz_crc32_table[byte] = crc;
  }
}

uint32_t xz_crc32(const uint8_t* buf, size_t size, uint32_t crc) {
  crc = ~crc;
  for (; size > 0 && !is_word_aligned(buf); --size) crc = shift_out_byte(crc ^ *buf++);

  // A little-endian word holds its bytes in the order in which the CRC consumes them.
  for (; size >= sizeof(memory_word); size -= sizeof(memory_word), buf += sizeof(memory_word)) {
    crc ^= *reinterpret_cast<const memory_word*>(buf);
    crc = shift_out_byte(shift_out_byte(shift_out_byte(shift_out_byte(crc))));
  }

  for (; size > 0; --size) crc = shift_out_byte(crc ^ *buf++);
  return ~crc;
}
