// The ARM code itself, against the host's C library and the host's arithmetic.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "tests/support/traced_cpu.h"

namespace {

struct Freestanding : testing::Test {
  static constexpr uint32_t memory = 0x1000'0000;
  traced_cpu cpu{image_with_unused()};

  uint32_t call(const std::string& name, const std::vector<uint32_t>& arguments) {
    EXPECT_EQ(cpu.call(name, arguments), traced_cpu::stop::returned) << name;
    return cpu.get(0);
  }

  // Puts the text at the very end of a block of RAM, so that reading past its NUL faults.
  uint32_t place(const std::string& text, uint32_t block) {
    const auto address = static_cast<uint32_t>(block + 0x10'0000 - text.size() - 1);
    cpu.write(address, to_bytes(text + '\0'));
    return address;
  }
};

// Of an int, whether it comes from the host or from a register.
int sign(int64_t value) {
  return std::clamp(static_cast<int>(value), -1, 1);
}

// Where the ARM code should have found what the host found at `found` in `text`.
uint32_t guest_address(const void* found, const std::string& text, uint32_t address) {
  if (found == nullptr) return 0;
  return address + static_cast<uint32_t>(static_cast<const char*>(found) - text.c_str());
}

TEST_F(Freestanding, CopiesAndFillsAtEveryAlignmentAndOverlap) {
  for (uint32_t to = 0; to < 9; ++to) {
    for (uint32_t from = 0; from < 9; ++from) {
      for (uint32_t size : {0U, 3U, 4U, 13U}) {
        bytes expected = noise(96);
        cpu.write(memory, expected);
        EXPECT_EQ(call("memmove", {memory + to, memory + from, size}), memory + to);
        EXPECT_EQ(call("memcpy", {memory + 32 + to, memory + from, size}), memory + 32 + to);
        EXPECT_EQ(call("memset", {memory + 64 + to, 0x1C3, size}), memory + 64 + to);
        memmove(&expected[to], &expected[from], size);
        memcpy(&expected[32 + to], &expected[from], size);
        memset(&expected[64 + to], 0xC3, size);
        ASSERT_EQ(cpu.read(memory, expected.size()), expected) << to << " " << from << " " << size;
      }
    }
  }
}

TEST_F(Freestanding, ComparesAndSearchesAsTheStandardSays) {
  const std::string texts[] = {"", "a", "ab", "aab", "abab", "b", "a\xE9", "dtb=", "xdtdtb=y"};
  for (const std::string& left : texts) {
    const uint32_t a = place(left, memory);
    const auto length = static_cast<uint32_t>(left.size());
    SCOPED_TRACE(left);
    EXPECT_EQ(call("strlen", {a}), length);
    EXPECT_EQ(call("strnlen", {a, 2}), strnlen(left.c_str(), 2));
    for (int character : {0, int{'a'}, int{'b'}, 0xE9, 0x100 + 'a'}) {
      const auto value = static_cast<uint32_t>(character);
      EXPECT_EQ(call("strchr", {a, value}),
                guest_address(strchr(left.c_str(), character), left, a));
      EXPECT_EQ(call("strrchr", {a, value}),
                guest_address(strrchr(left.c_str(), character), left, a));
      EXPECT_EQ(call("memchr", {a, value, length}),
                guest_address(memchr(left.c_str(), character, length), left, a));
    }
    for (const std::string& right : texts) {
      SCOPED_TRACE(right);
      const uint32_t b = place(right, 2 * memory);
      const uint32_t common = std::min(length, static_cast<uint32_t>(right.size())) + 1;
      EXPECT_EQ(sign(call("strcmp", {a, b})), sign(strcmp(left.c_str(), right.c_str())));
      EXPECT_EQ(sign(call("strncmp", {a, b, 2})), sign(strncmp(left.c_str(), right.c_str(), 2)));
      EXPECT_EQ(sign(call("memcmp", {a, b, common})),
                sign(memcmp(left.c_str(), right.c_str(), common)));
      EXPECT_EQ(call("strstr", {a, b}),
                guest_address(strstr(left.c_str(), right.c_str()), left, a));
    }
  }
}

TEST_F(Freestanding, DividesTowardsZero) {
  const uint32_t values[] = {1, 2, 7, 48, 1000, 0x7FFF'FFFF, 0x8000'0000, 0xFFFF'FFF9, 0xFFFF'FFFF};
  for (uint32_t a : values) {
    for (uint32_t b : values) {
      SCOPED_TRACE(hex(a) + " / " + hex(b));
      EXPECT_EQ(call("__aeabi_uidiv", {a, b}), a / b);
      EXPECT_EQ(call("__aeabi_uidivmod", {a, b}), a / b);
      EXPECT_EQ(cpu.get(1), a % b);

      const int64_t dividend = static_cast<int32_t>(a);
      const int64_t divisor = static_cast<int32_t>(b);
      EXPECT_EQ(call("__aeabi_idiv", {a, b}), static_cast<uint32_t>(dividend / divisor));
      EXPECT_EQ(call("__aeabi_idivmod", {a, b}), static_cast<uint32_t>(dividend / divisor));
      EXPECT_EQ(cpu.get(1), static_cast<uint32_t>(dividend % divisor));
    }
  }
}

TEST_F(Freestanding, DivisionByZeroHalts) {
  for (const char* name :
       {"__aeabi_uidiv", "__aeabi_uidivmod", "__aeabi_idiv", "__aeabi_idivmod"}) {
    cpu.console.clear();
    EXPECT_EQ(cpu.call(name, {1, 0}), traced_cpu::stop::halted);
    EXPECT_EQ(cpu.console, "\n\nAttempting division by 0!\n\n -- System halted");
  }
}

}  // namespace
