#include "efi_stub/text/numbers.h"

#include <gtest/gtest.h>

namespace {

TEST(Numbers, UnsignedStopsAtTheFirstByteThatIsNoDigitOfItsBase) {
  const struct {
    const char* text;
    uint32_t base;
    uint64_t value;
    const char* rest;
  } cases[] = {{"0X1F", 0, 31, ""},
               {"017", 0, 15, ""},
               {"09", 0, 0, "9"},
               {"0xg", 0, 0, "xg"},
               {"0xg", 16, 0, "g"},
               {"1f", 16, 31, ""},
               {"12ab", 10, 12, "ab"},
               {"0x1", 10, 0, "x1"},
               {"-5", 0, 0, "-5"},
               {" 5", 0, 0, " 5"},
               {"18446744073709551617", 0, 1, ""}};
  for (const auto& [text, base, value, rest] : cases) {
    const char* end = nullptr;
    EXPECT_EQ(parse_unsigned_number(text, &end, base), value) << text;
    EXPECT_STREQ(end, rest) << text;
  }
}

TEST(Numbers, SignedKeepsThirtyTwoBits) {
  const char* end = nullptr;
  EXPECT_EQ(parse_signed_number("-12", nullptr, 0), -12);
  EXPECT_EQ(parse_signed_number("-2147483648", nullptr, 10), INT32_MIN);
  EXPECT_EQ(parse_signed_number("4294967297", nullptr, 0), 1);
  EXPECT_EQ(parse_signed_number("-x", &end, 0), 0);
  EXPECT_STREQ(end, "x");
}

TEST(Numbers, ASizeMayEndInAMultiplier) {
  const std::tuple<const char*, uint64_t, const char*> cases[] = {{"3", 3, ""},
                                                                  {"3kB", 3 << 10, "B"},
                                                                  {"3M", 3 << 20, ""},
                                                                  {"3g", 3ULL << 30, ""},
                                                                  {"3T", 3ULL << 40, ""},
                                                                  {"3p", 3ULL << 50, ""},
                                                                  {"17e", 1ULL << 60, ""},
                                                                  {"0x1e", 30, ""},
                                                                  {"3z", 3, "z"}};
  for (const auto& [text, value, rest] : cases) {
    const char* end = nullptr;
    EXPECT_EQ(parse_size_with_suffix(text, &end), value) << text;
    EXPECT_STREQ(end, rest) << text;
  }
}

TEST(Numbers, AnItemSaysWhatFollowsIt) {
  const char* cursor = nullptr;
  int32_t value = 99;
  EXPECT_EQ(next_integer_item(cursor, &value), integer_item::none);
  EXPECT_EQ(next_integer_item(cursor = "", &value), integer_item::none);
  EXPECT_EQ(value, 99);
  EXPECT_EQ(next_integer_item(cursor = "-", &value), integer_item::none);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(next_integer_item(cursor = "1,-2-3 ", nullptr), integer_item::comma);
  EXPECT_EQ(next_integer_item(cursor, &value), integer_item::range);
  EXPECT_EQ(value, -2);
  EXPECT_STREQ(cursor, "-3 ");
  EXPECT_EQ(next_integer_item(cursor, &value), integer_item::last);
}

TEST(Numbers, AListFillsItsArrayAndNoMore) {
  const struct {
    const char* text;
    int32_t count;
    std::vector<int32_t> values;
    const char* rest;
  } cases[] = {
      {"1,3-5,9 x", 8, {5, 1, 3, 4, 5, 9, 0, 0}, " x"},
      {"1,3-5,9", 0, {5}, ""},
      {"1,2,3", 3, {2, 1, 2}, "3"},
      {"1-9,20", 4, {8, 1, 2, 3}, "9,20"},
      {"3-3,5-4", 4, {1, 3, 5, 0}, "4"},
      {"-2147483648-2147483647,1", 3, {INT32_MAX, INT32_MIN, INT32_MIN + 1}, "2147483647,1"},
  };
  for (const auto& [text, count, expected, rest] : cases) {
    std::vector<int32_t> values(expected.size());
    EXPECT_STREQ(read_integer_list(text, count, values.data()), rest) << text;
    EXPECT_EQ(values, expected) << text;
  }
}

}  // namespace
