// SHA-256 (FIPS 180-4), so that what the demo kernel finds can be compared with sha256sum's output.
#pragma once

#include <array>
#include <cstdint>
#include <span>

// 64 hexadecimal digits and a NUL.
using digest_text = std::array<char, 65>;

digest_text sha256(std::span<const uint8_t> message);

digest_text to_text(std::span<const uint8_t, 32> digest);
