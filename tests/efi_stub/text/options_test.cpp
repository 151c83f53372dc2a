#include "efi_stub/text/options.h"

#include "efi_stub/text/character_class.h"
#include "efi_stub/text/graphics_request.h"
#include "efi_stub/text/tokens.h"
#include "tests/support/test_firmware.h"

namespace {

// The log level, then each flag that is set.
std::string state_after(const std::string& line) {
  const test_firmware firmware;
  EXPECT_EQ(parse_stub_options(line.c_str()), EFI_SUCCESS);
  std::string state = std::to_string(log_level);
  if (opt_noinitrd) state += " noinitrd";
  if (opt_novamap) state += " novamap";
  if (opt_nochunk) state += " nochunk";
  if (opt_disable_early_pci_dma) state += " pci";
  return state;
}

TEST(Options, ActInTheOrderOfTheLine) {
  const std::pair<std::string, const char*> cases[] = {
      {" \t", "7"},
      {"Quiet quietly efi debug noinitrd2", "7"},
      {"quiet=0 noinitrd=no", "4 noinitrd"},
      {"quiet -- noinitrd", "4"},
      {"--=x noinitrd", "7 noinitrd"},
      {"efi=debug quiet", "4"},
      {"quiet efi=novamap,debug", "10 novamap"},
      {"efi=debug2,,novamap,", "7 novamap"},
      {"efi=\"novamap, debug\"", "7 novamap"},
      {R"(x="a quiet b" "noinitrd")", "7 noinitrd"},
      {"efi=nochunk", "7 nochunk"},
      {"efi=nochunk,novamap efi=", "7 novamap"},
      {"efi=disable_early_pci_dma efi=x", "7 pci"},
      {"efi=no_disable_early_pci_dma,disable_early_pci_dma", "7"},
      {std::string(1018, ' ') + "quietly noinitrd", "4"},
  };
  for (const auto& [line, state] : cases) EXPECT_EQ(state_after(line), state) << line;
}

TEST(Options, TheFlagsThatNothingReadsAreKeptToo) {
  const test_firmware firmware;
  EXPECT_EQ(parse_stub_options(nullptr), EFI_SUCCESS);
  EXPECT_TRUE(opt_nokaslr && opt_efi_reset_flag_is_clear());

  opt_nokaslr = false;
  opt_efi_reset_flag = true;
  EXPECT_FALSE(opt_efi_reset_flag_is_clear());
  EXPECT_EQ(parse_stub_options("nokaslr efi="), EFI_SUCCESS);
  EXPECT_TRUE(opt_nokaslr && opt_efi_reset_flag_is_clear());
}

TEST(Options, TokensLoseOnlyTheQuotesAroundThem) {
  const std::pair<std::string, const char*> cases[] = {
      {"a  b=c=d", "[a][b|c=d]"},
      {R"("a b" x="b c")", "[a b][x|b c]"},
      {R"("x=a b" x=y"b c")", R"([x|a b][x|y"b c"])"},
      {"=x =a=b x=", "[=x][=a|b][x|]"},
      {R"(a="b c d)", "[a|b c d]"},
      {R"("" x=")", "[][x|]"},
      {"\"", "[]"},
      {"a\xC2\xA0z", "[a\xC2][z]"},
  };
  for (const auto& [line, expected] : cases) {
    std::vector<char> text(line.c_str(), line.c_str() + line.size() + 1);
    std::string tokens;
    for (char* rest = text.data(); *rest != '\0';) {
      char* param = nullptr;
      char* value = nullptr;
      rest = next_argument(rest, param, value);
      tokens += std::string("[") + param + (value != nullptr ? "|" + std::string(value) : "") + "]";
    }
    EXPECT_EQ(tokens, expected) << line;
  }
}

TEST(Options, CharacterClassesAreThoseOfLatin1) {
  for (int code = 0; code < 0x80; ++code) {
    const bool tests[] = {isupper(code) != 0,
                          islower(code) != 0,
                          isdigit(code) != 0,
                          iscntrl(code) != 0,
                          ispunct(code) != 0,
                          isspace(code) != 0,
                          isxdigit(code) != 0 && isdigit(code) == 0,
                          code == ' '};
    for (size_t bit = 0; bit < 8; ++bit) {
      EXPECT_EQ(has_class(static_cast<char>(code), 1U << bit), tests[bit]) << code << " " << bit;
    }
  }
  bytes upper_half(32, 0x00);
  for (const auto& [count, classes] : {std::pair<size_t, uint8_t>{1, 0xA0},
                                       {31, 0x10},
                                       {23, 0x01},
                                       {1, 0x10},
                                       {7, 0x01},
                                       {24, 0x02},
                                       {1, 0x10},
                                       {8, 0x02}}) {
    append(upper_half, bytes(count, classes));
  }
  EXPECT_EQ(bytes_at(&character_class_table[0x80], 0x80), upper_half);
}

TEST(Options, TheLastGraphicsItemThatIsUnderstoodDecides) {
  using request = std::tuple<int, uint32_t, uint32_t, int32_t, int>;
  const std::pair<const char*, request> cases[] = {
      {"mode=3", {1, 3, 0, 0, 0}},
      {"mode=0x1f", {1, 31, 0, 0, 0}},
      {"list,mode=,x", {1, 0, 0, 0, 0}},
      {"mode=017,mode=09,mode=5x", {1, 15, 0, 0, 0}},
      {"1024x768", {2, 1024, 768, -1, 0}},
      {"0x768-rgb", {2, 0, 768, 0, 0}},
      {"1x2-24,1024x768-bgr", {2, 1024, 768, 1, 0}},
      {"010x768-300", {2, 10, 768, -1, 44}},
      {"1024X768,1024x,1x2-,1x2-rgb24,1x2-abc,1x2y,autoplay,AUTO,lists", {0, 0, 0, 0, 0}},
      {",,auto,foo", {3, 0, 0, 0, 0}},
      {"800x600,list", {4, 800, 600, -1, 0}},
      {"auto video=efifb:mode=1 video=vesafb:list video=list video", {1, 1, 0, 0, 0}},
  };
  for (const auto& [text, expected] : cases) {
    state_after(std::string("video=efifb:") + text);
    const graphics_request_record& got = graphics_request;
    EXPECT_EQ(request(got.kind, got.width, got.height, got.pixel_format, got.depth), expected)
        << text;
  }
}

}  // namespace
