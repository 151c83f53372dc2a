/*
 * Covers convert_load_options(), which turns the UTF-16 load options into the UTF-8 command line
 * and measures the original bytes if there is a TPM. The fixture places options in simulated
 * firmware memory, converts them and checks the returned size against the allocation. The tests go
 * through line ends and broken surrogates, then the length limit and its message, then the
 * measurement.
 */
#include "efi_stub/text/command_line.h"

#include "tests/support/test_devices.h"

namespace {

using namespace std::string_literals;

struct CommandLine : OnFirmware {
  // The options end where their memory does, so the sanitizer catches a read behind them.
  std::string convert(const std::u16string& options) {
    firmware.set_load_options(options);
    return convert();
  }

  std::string convert() {
    int32_t size = 0;
    const char* line = convert_load_options(firmware.loaded_image, size);
    // The line outlives the conversion, so its pool is counted as kept on purpose.
    ++firmware.kept_pools;
    EXPECT_EQ(firmware.pools.at(line).size, static_cast<uint32_t>(size));
    return line;
  }
};

TEST_F(CommandLine, IsTheOptionsInUtf8UpToTheirFirstLineEnd) {
  const std::pair<std::u16string, std::string> cases[] = {
      {u"", ""},
      {u"a \"b c\"\t", "a \"b c\"\t"},
      {u"abc\ndef", "abc"},
      {u"abc\0def"s, "abc"},
      {u"é€😀", "é€😀"},
      {{0xDC00, 0xD800, u'a'}, "\uFFFD\uFFFDa"},
      {{u'a', 0xD800}, "a"},
      {{u'a', 0xD800, 0xD800}, "a"},
  };
  // An unpaired surrogate becomes U+FFFD if other text follows, but high surrogates at the very
  // end are dropped.
  for (const auto& [options, line] : cases) EXPECT_EQ(convert(options), line);

  firmware.set_load_options(u"abc");
  // The size is in bytes, so 5 of the 6 leave half a character, which is ignored.
  --firmware.loaded_image.LoadOptionsSize;
  EXPECT_EQ(convert(), "ab");
  firmware.loaded_image.LoadOptions = nullptr;
  EXPECT_EQ(convert(), "");
  EXPECT_EQ(firmware.console(), "");
}

TEST_F(CommandLine, IsCutAtTheLastUnquotedWhiteSpaceIfTooLong) {
  const auto filled = [](std::u16string start, size_t units) {
    return start.append(units - start.size(), u'x');
  };
  // The limit of 1023 bytes applies to the first line only, and what follows the line end causes
  // no message.
  EXPECT_EQ(convert(filled(u"a b", 1023) + u"\nmore").size(), 1023U);
  EXPECT_EQ(firmware.console(), "");

  const std::pair<std::u16string, std::string> cases[] = {
      {filled(u"a b\tc", 1024), "a b"},
      {filled(u"a \"b c", 1024), "a"},
      {filled(u"\"a b\"\u00A0", 1024), ""},
      {filled(u"a ", 1022) + u"€", "a"},
      {filled(u"", 1023) + u" y", std::string(1023, 'x')},
  };
  // A blank inside quotes is no place to cut, even if the quote is never closed, and a no-break
  // space doesn't count as white space. The euro sign takes 3 bytes, so 1022 + 3 is too long
  // although it is only 1023 units. White space right after byte 1023 lets the full length stand.
  for (const auto& [options, line] : cases) {
    firmware.console_pieces.clear();
    EXPECT_EQ(convert(options), line);
    EXPECT_EQ(firmware.console(), "EFI stub: ERROR: Command line is too long: truncated to " +
                                      std::to_string(line.size()) + " bytes\n");
  }
}

TEST_F(CommandLine, AllOfTheOptionsAreMeasured) {
  test_tpm tpm;
  convert(u"");
  EXPECT_TRUE(tpm.measurements.empty());

  firmware.set_load_options(u"a\nbc");
  --firmware.loaded_image.LoadOptionsSize;
  convert();
  ASSERT_EQ(tpm.measurements.size(), 1U);
  // The measurement takes the raw options, including the part behind the line end and the odd last
  // byte that the conversion leaves out.
  EXPECT_EQ(tpm.measurements[0].data, (bytes{'a', 0, '\n', 0, 'b', 0, 'c'}));
  // 0x34 is 52 bytes: 4 + 14 + 8, and 26 for the text with its NUL.
  EXPECT_EQ(tpm.measurements[0].event,
            to_bytes("\x34\0\0\0\x0E\0\0\0\1\0\x09\0\0\0\6\0\0\0\xED\x22\x3B\x8F\x1A\0\0\0"
                     "LOADED_IMAGE::LoadOptions\0"s));

  firmware.fail("HashLogExtendEvent");
  // A failed measurement only warns, and the command line is still delivered.
  EXPECT_EQ(convert(u"still"), "still");
  EXPECT_EQ(firmware.console(),
            "EFI stub: WARNING: Failed to measure data for event 1: 0x80000007\n");
}

}  // namespace
