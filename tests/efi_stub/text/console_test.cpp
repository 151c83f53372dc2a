#include "efi_stub/text/console.h"

#include "efi_stub/text/options.h"
#include "tests/support/test_firmware.h"

namespace {

using testing::ElementsAre;
using Console = OnFirmware;

TEST_F(Console, AMessageIsWrittenIfItsLevelIsBelowTheThreshold) {
  const std::pair<int32_t, std::string> cases[] = {
      {4, "EFI stub: ERROR: e"},
      {7, "EFI stub: ERROR: eEFI stub: WARNING: wEFI stub: i"},
      {10, "EFI stub: ERROR: eEFI stub: WARNING: wEFI stub: iEFI stub: DEBUG: d"}};
  for (const auto& [threshold, expected] : cases) {
    firmware.console_pieces.clear();
    log_level = threshold;
    for (const char* text : {LOG_ERROR "e", LOG_WARNING "w", LOG_INFO "i", LOG_DEBUG "d", "|plain",
                             "\001c|more", "\0018"}) {
      log_message(text);
    }
    EXPECT_EQ(firmware.console(), expected + "|plain|more\0018");
  }
}

TEST_F(Console, ALongMessageIsCutAndSaysSo) {
  EXPECT_EQ(log_message(LOG_DEBUG "dropped"), 0);
  EXPECT_EQ(log_message("%255d", 1), 255);
  firmware.console_pieces.clear();
  EXPECT_EQ(log_message(LOG_INFO "%-256d", 1), -1);
  EXPECT_EQ(firmware.console_pieces[0], u"EFI stub: ");
  EXPECT_EQ(firmware.console(), "EFI stub: 1" + std::string(254, ' ') + "[Message truncated]\n");
}

TEST_F(Console, TextGoesOutInPiecesThatSplitNoPair) {
  const auto x = [](size_t count) { return std::u16string(count, u'x'); };
  console_write_utf8("");
  console_write_utf8(std::string(300, 'x').c_str());
  console_write_utf8((std::string(125, 'x') + "\ny").c_str());
  console_write_utf8((std::string(125, 'x') + "😀").c_str());
  EXPECT_THAT(firmware.console_pieces,
              ElementsAre(x(126), x(126), x(48), x(125) + u"\r\n", u"y", x(125) + u"😀"));
}

TEST_F(Console, BytesThatAreNotUtf8StandForThemselves) {
  const std::pair<const char*, std::u16string> cases[] = {
      {"é€\U0010FFFF\r\n", u"é€\U0010FFFF\r\r\n"},
      {"\xC0\xAF", u"\xC0\xAF"},
      {"\xE0\x9F\xBF", u"\xE0\x9F\xBF"},
      {"\xED\xA0\x80", u"\xED\xA0\x80"},
      {"\xF4\x90\x80\x80", u"\xF4\x90\x80\x80"},
      {"\xE2\x82z\xFF", u"\xE2\x82z\xFF"},
      {"\xC3", u"\xC3"}};
  for (const auto& [text, units] : cases) {
    EXPECT_EQ(console_write_utf8(text), text + strlen(text));
    EXPECT_EQ(firmware.console_pieces.back(), units);
  }
}

TEST_F(Console, TheKeyWaitEndsWithAKeyOrItsTimer) {
  EFI_INPUT_KEY key = {};
  EXPECT_EQ(wait_for_key_or_timeout(UINT32_MAX, key), EFI_TIMEOUT);
  EXPECT_EQ(firmware.timer, 42'949'672'950U);

  firmware.key_pressed = true;
  for (const char* service : {"CreateEvent", "SetTimer", "WaitForEvent", "ReadKeyStroke"}) {
    firmware.fail(service);
    EXPECT_EQ(wait_for_key_or_timeout(1, key), EFI_DEVICE_ERROR) << service;
  }
  EXPECT_EQ(wait_for_key_or_timeout(1, key), EFI_SUCCESS);
  EXPECT_EQ(key.UnicodeChar, u'k');

  firmware.system.ConIn = nullptr;
  EXPECT_EQ(wait_for_key_or_timeout(1, key), EFI_UNSUPPORTED);
}

}  // namespace
