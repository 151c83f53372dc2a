#include "demo/sha256.h"

#include <algorithm>
#include <bit>

#include "efi_stub/text/format.h"
#include "freestanding/byte_order.h"

namespace {

constexpr size_t block_size = 64;
using hash_state = std::array<uint32_t, 8>;

// The standard's constants: the first 32 fractional bits of a root of each of the first primes.
template <size_t count>
consteval std::array<uint32_t, count> root_fractions(int degree) {
  std::array<uint32_t, count> fractions = {};
  uint32_t prime = 1;
  for (uint32_t& fraction : fractions) {
    for (uint32_t factor = 0; factor != prime;) {
      ++prime;
      for (factor = 2; prime % factor != 0;) ++factor;
    }
    double root = prime;
    for (int step = 0; step < 40; ++step) {  // Newton's method
      root = ((degree - 1) * root + prime / (degree == 2 ? root : root * root)) / degree;
    }
    fraction = static_cast<uint32_t>((root - static_cast<uint32_t>(root)) * 0x1p32);
  }
  return fractions;
}

constexpr hash_state initial_state = root_fractions<8>(2);
constexpr std::array<uint32_t, 64> round_constants = root_fractions<64>(3);

void absorb(hash_state& state, const uint8_t* block) {
  using std::rotr;
  std::array<uint32_t, 64> schedule;
  for (size_t i = 0; i < 16; ++i) schedule[i] = read_be32(block + 4 * i);
  for (size_t i = 16; i < schedule.size(); ++i) {
    const uint32_t far = schedule[i - 15];
    const uint32_t near = schedule[i - 2];
    schedule[i] = schedule[i - 16] + (rotr(far, 7) ^ rotr(far, 18) ^ far >> 3) + schedule[i - 7] +
                  (rotr(near, 17) ^ rotr(near, 19) ^ near >> 10);
  }

  hash_state work = state;
  for (size_t i = 0; i < schedule.size(); ++i) {
    const auto [a, b, c, d, e, f, g, h] = work;
    const uint32_t first = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) +
                           round_constants[i] + schedule[i];
    const uint32_t second =
        (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    work = {first + second, a, b, c, d + first, e, f, g};
  }
  for (size_t i = 0; i < state.size(); ++i) state[i] += work[i];
}

}  // namespace

digest_text sha256(std::span<const uint8_t> message) {
  hash_state state = initial_state;
  uint64_t bits = uint64_t{message.size()} * 8;
  for (; message.size() >= block_size; message = message.subspan(block_size)) {
    absorb(state, message.data());
  }

  std::array<uint8_t, 2 * block_size> tail = {};
  std::ranges::copy(message, tail.begin());
  tail[message.size()] = 0x80;
  const size_t tail_size = message.size() + sizeof(bits) < block_size ? block_size : tail.size();
  for (size_t i = tail_size; bits != 0; bits >>= 8) tail[--i] = static_cast<uint8_t>(bits);
  for (size_t i = 0; i < tail_size; i += block_size) absorb(state, &tail[i]);

  std::array<uint8_t, 32> digest;
  for (size_t i = 0; i < digest.size(); ++i) {
    digest[i] = static_cast<uint8_t>(state[i / 4] >> (24 - i % 4 * 8));
  }
  return to_text(digest);
}

digest_text to_text(std::span<const uint8_t, 32> digest) {
  digest_text text;
  for (size_t i = 0; i < digest.size(); ++i) stub_snprintf(&text[2 * i], 3, "%02x", digest[i]);
  return text;
}
