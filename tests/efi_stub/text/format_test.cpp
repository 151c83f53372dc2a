#include "efi_stub/text/format.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using namespace std::string_literals;

std::string format(const char* text, auto... values) {
  char buffer[64];
  return {buffer, stub_snprintf(buffer, sizeof(buffer), text, values...)};
}

// All of a buffer of `size` bytes afterwards, "." where nothing was stored, then the result.
std::string bounded(uint32_t size, const char* text, auto... values) {
  std::vector<char> buffer(size, '.');
  const uint32_t length = stub_snprintf(buffer.data(), size, text, values...);
  return std::string(buffer.begin(), buffer.end()) + std::to_string(length);
}

TEST(Format, Conversions) {
  const char* const null = nullptr;
  const char16_t lone_high[] = {0xD800, u'A', 0};
  const char16_t lone_low[] = {0xDC00, u'A', 0};
  const std::pair<std::string, std::string> cases[] = {
      {format("a%%b"), "a%b"},
      {format("ab%fcd"), "ab"},
      {format("x%5%y"), "x"},
      {format("ab%"), "ab"},
      {format("a%hld", 1), "a"},

      {format("%8s|%ls|%.5s|%.6s", null, null, null, null), "  (null)|(null)||(null)"},
      {format("%5.1s|%-4s|%.s|%.*s", "abc", "ab", "x", -1, "all"), "    a|ab  ||all"},
      {format("%c|%lc|%.3c|%03c", 0, 0, 0x141, 'C'), "\0||A|  C"s},
      {format("%lc%lc%5lc", 0x20AC, 0xD800, 0xE9), "€\uFFFD   é"},
      {format("%ls|%ls|%.3ls", lone_high, lone_low, lone_high), "\uFFFDA|\uFFFDA|"},
      {format("%.3ls|%.4ls|%.1ls", u"😀", u"😀x", u"éx"), "|😀|"},

      {format("%p %#p %.2p %010p %+llp", 0x1234, 0x1234, 0x1234, 0x1234, 0xAB),
       "00001234 0x00001234 1234 0000001234 000000ab"},
      {format("%#x|%#.0x|%#X|%#05x|%-#6x|", 0, 0, 0xABC, 0xAB, 0xAB), "0x0||0XABC|0x0ab|0xab  |"},
      {format("%#o %#o %#.0o %#.4o %#d", 8, 0, 0, 8, 8), "010 0 0 0010 8"},
      {format("%.0d|%.0hhu|%+.0d|% i|% +d|%+u", 0, 0x100, 0, 5, 5, 5), "||+| 5|+5|5"},
      {format("%05d|%-05d|%08.3d|%0*.*d", -42, -42, -42, 4, -3, 42), "-0042|-42  |    -042|0042"},
      {format("%*d|", -5, 42), "42   |"},
      {format("%hhu %hd %hhd %hx", 0x1FF, 0x18000, 0x80, 0x12345), "255 -32768 -128 2345"},
      {format("%ld %lx", -1, 0x8000'000E), "-1 8000000e"},
      {format("%llu %lld", UINT64_MAX, INT64_MIN), "18446744073709551615 -9223372036854775808"},
      {format("%llo %llX", UINT64_MAX, UINT64_MAX), "1777777777777777777777 FFFFFFFFFFFFFFFF"},
  };
  for (const auto& [actual, expected] : cases) EXPECT_EQ(actual, expected);
}

TEST(Format, DecimalsAreExactWithoutDividing) {
  std::mt19937_64 random(1);
  for (int round = 0; round < 20'000; ++round) {
    const uint64_t value = random() >> round % 64;
    ASSERT_EQ(format("%llu", value), std::to_string(value));
  }
}

TEST(Format, NeverWritesPastTheBufferOrHalfACharacter) {
  const std::pair<std::string, std::string> cases[] = {
      {bounded(5, "hello world"), "hell\0"s + "11"},
      {bounded(1, "hello world"), "\0"s + "11"},
      {bounded(0, "hello world"), "11"},
      {bounded(3, "%#x", 0xAB), "0x\0"s + "4"},
      {bounded(4, "[%ls]", u"ééé"), "[é\0"s + "8"},
      {bounded(5, "%ls", u"ab€"), "ab\0.\0"s + "5"},
      {bounded(6, "%ls", u"ab€"), "ab€\0"s + "5"},
      {bounded(3, "%*d", INT32_MIN, 7), "7 \0"s + "2147483648"},
  };
  for (const auto& [actual, expected] : cases) EXPECT_EQ(actual, expected);
}

}  // namespace
