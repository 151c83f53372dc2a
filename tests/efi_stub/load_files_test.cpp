/*
 * Loads the files that f= options name from test volumes, and compares the outcome as one string.
 * load() runs the whole path and returns either the joined contents or the status with the console
 * text, so a case is an options line and its answer. Small files contain their own names in angle
 * brackets, which makes order and boundaries visible. Larger ones use noise to cross page
 * boundaries.
 */
#include "efi_stub/load_files.h"

#include "efi_stub/firmware.h"
#include "efi_stub/memory/pages.h"
#include "tests/support/test_devices.h"

namespace {

using namespace std::string_literals;
using testing::ElementsAre;

struct LoadFiles : OnFirmware {
  test_volume volume;
  uint32_t soft_limit = UINT32_MAX;
  uint32_t hard_limit = UINT32_MAX;

  void SetUp() override {
    for (const char* name : {"a", "b", "a,b", "boot\\x", "\"q\t"}) {
      volume.files[utf16(name)] = to_bytes("<"s + name + ">");
    }
    volume.files[u"empty"] = {};
  }

  // The contents, or the status and what the console says.
  std::string load(const std::u16string& options) {
    firmware.set_load_options(options);
    firmware.console_pieces.clear();
    // Starting from 1 tells the outcomes apart: finding nothing sets both values to 0, while an
    // error leaves them alone.
    uint32_t address = 1;
    uint32_t size = 1;
    const EFI_STATUS status = load_files_from_options(firmware.loaded_image, u"f=", soft_limit,
                                                      hard_limit, &address, &size);
    if (status != EFI_SUCCESS) {
      EXPECT_EQ(address, status == EFI_NOT_READY ? 0U : 1U);
      EXPECT_EQ(size, address);
      return status == EFI_NOT_READY ? "" : hex(status) + " " + firmware.console();
    }
    std::string contents(pointer_to<char>(address), size);
    // Releases the buffer after every load, so one case leaves no pages behind for the next.
    free_page_range(size, address);
    return contents;
  }
};

TEST_F(LoadFiles, EveryOccurrenceNamesOneFile) {
  volume.files[std::u16string(255, u'n')] = to_bytes("<long>");
  // The prefix is found even inside a word, as in "xf=a". A newline or NUL ends a name but not the
  // search. A name is cut at 255 characters, and the search goes on behind the cut, so the option
  // after the 260 letters is still found.
  const std::pair<std::u16string, const char*> cases[] = {
      {u"", ""},
      {u"g=a f=", ""},
      {u"f=empty", ""},
      {u"f=b x f=empty f=a", "<b><a>"},
      {u"xf=a\nf=b\0f=a"s, "<a><b><a>"},
      {u"f=a,b", "<a,b>"},
      {u"f=/\\boot/x", "<boot\\x>"},
      {u"f=\"q\t", "<\"q\t>"},
      {u"f=" + std::u16string(260, u'n') + u"f=a", "<long><a>"},
  };
  for (const auto& [options, contents] : cases) EXPECT_EQ(load(options), contents);

  uint32_t out = 0;
  firmware.loaded_image.LoadOptions = nullptr;
  EXPECT_EQ(load_files_from_options(firmware.loaded_image, u"f=", 0, 0, &out, &out), EFI_NOT_READY);
  EXPECT_EQ(load_files_from_options(firmware.loaded_image, u"f=", 0, 0, &out, nullptr),
            EFI_INVALID_PARAMETER);
}

TEST_F(LoadFiles, TheBufferMovesOnlyWhenItNeedsAnotherPage) {
  // Makes one file take several reads.
  volume.longest_read = 1000;
  // 5000 and 3000 bytes come to 8000 and fit the two pages taken for the first file. 4096 bytes
  // fill a page, so a single byte more needs a second allocation.
  for (const auto& [first, second, allocations] : {std::tuple(5000U, 3000U, 1U), {4096, 1, 2}}) {
    bytes both = volume.files[u"a"] = noise(first, 1);
    append(both, volume.files[u"b"] = noise(second, 2));
    firmware.calls.clear();
    EXPECT_TRUE(to_bytes(load(u"f=a f=b")) == both);
    EXPECT_EQ(firmware.count("AllocatePages"), allocations);
  }
}

TEST_F(LoadFiles, TheHardLimitIsTriedOnlyWhenThereIsNoRoomBelowTheSoftOne) {
  hard_limit = 0x40FF'FFFF;
  EXPECT_EQ(load(u"f=a"), "<a>");
  soft_limit = 0xFFFF;
  EXPECT_EQ(load(u"f=a"), "<a>");
  firmware.fail("AllocatePages", EFI_NOT_FOUND);
  EXPECT_EQ(load(u"f=a"), "0x8000000e EFI stub: ERROR: Failed to allocate memory for files\n");
  // The first load uses the lower of the two limits. The second finds no room below 0xFFFF and
  // goes on to the hard limit. The third stops after the soft one, because an injected
  // EFI_NOT_FOUND is returned as it is.
  EXPECT_THAT(firmware.page_limits, ElementsAre(hard_limit, soft_limit, hard_limit, soft_limit));
}

TEST_F(LoadFiles, OneFailureFailsThemAll) {
  const std::pair<const char*, const char*> cases[] = {
      {"HandleProtocol", "handle fs_proto"},
      {"OpenVolume", "open volume"},
      {"Open", "open file: boot\\x"},
      {"GetInfo", "get file info"},
      {"AllocatePages", "allocate memory for files"},
      {"Read", "read file"}};
  // Fills a page, so that the second file causes the second AllocatePages call.
  volume.files[u"a"] = noise(4096);
  for (const auto& [service, what] : cases) {
    firmware.fail(service, EFI_DEVICE_ERROR, 2);
    EXPECT_EQ(load(u"f=a f=boot/x"), "0x80000007 EFI stub: ERROR: Failed to "s + what + "\n");
  }
}

TEST_F(LoadFiles, NoPartOfAFileIsTakenForTheWhole) {
  // Cut to 32 bits, the first size would be 3, just the length of "<b>". The second, added to the
  // 3 bytes of a, would wrap around to 1.
  for (uint64_t size : {uint64_t{0x1'0000'0003}, uint64_t{0xFFFF'FFFE}}) {
    volume.claimed_sizes[u"b"] = size;
    EXPECT_EQ(load(u"f=a f=b"),
              "0x80000009 EFI stub: ERROR: Failed to allocate memory for files\n");
  }
  // One byte more than the file holds, so the read comes up short.
  volume.claimed_sizes[u"b"] = 4;
  EXPECT_EQ(load(u"f=a f=b"), "0x80000001 EFI stub: ERROR: Failed to read file\n");
}

TEST_F(LoadFiles, ADirectoryIsRefusedUnread) {
  volume.directories = {u"b", u"empty"};
  for (const char16_t* options : {u"f=a f=b", u"f=a f=empty"}) {
    firmware.calls.clear();
    EXPECT_EQ(load(options), "0x80000001 EFI stub: ERROR: Failed to read file\n");
    // The one read belongs to a; the directory is recognized before its contents are touched, even
    // when its size is 0.
    EXPECT_EQ(firmware.count("Read"), 1U);
  }
}

TEST_F(LoadFiles, ADevicePathLeadsToAnotherVolume) {
  const test_path_from_text converter;
  test_volume other(1);
  other.files[u"boot\\x"] = to_bytes("<other>");
  EXPECT_EQ(load(u"f=Vol(1)/boot/x f=a"), "<other><a>");
  EXPECT_EQ(firmware.count("LocateProtocol"), 1U);

  // A volume that is not supported sends the stub back to its own, where the same path exists.
  // Another error ends the load.
  firmware.fail("OpenVolume", EFI_UNSUPPORTED);
  EXPECT_EQ(load(u"f=Vol(1)/boot/x"), "<boot\\x>");
  firmware.fail("OpenVolume");
  EXPECT_EQ(load(u"f=Vol(1)/boot/x"), "0x80000007 EFI stub: ERROR: Failed to open volume\n");
}

TEST_F(LoadFiles, ANodeThatHoldsNoUsableNameIsRefused) {
  const test_path_from_text converter;
  const auto load_node = [&](const bytes& node) {
    // The converter returns this answer whatever the text, so the name made of z does not matter.
    append(test_path_from_text::answer = test_volume::device_path(0), node);
    return load(u"f=" + std::u16string(100, u'z'));
  };
  const auto name_node = [](const std::u16string& name) {
    return path_node(4, 4, bytes_at(name.data(), 2 * name.size()));
  };
  const std::u16string longest(255, u'n');
  volume.files[longest] = to_bytes("<long>");
  // 255 characters and a NUL are the most that is accepted. The next name has no NUL and is
  // bounded by the length of its node.
  EXPECT_EQ(load_node(name_node(longest + u'\0')), "<long>");
  EXPECT_EQ(load_node(name_node(u"a")), "<a>");

  const std::string refused = "0x80000001 EFI stub: WARNING: Unexpected device path node type: ";
  EXPECT_EQ(load_node({}), refused + "(7f, ff)\n");
  // In turn: a node shorter than its own header of 4 bytes, an empty name, and 256 characters
  // without and with a NUL.
  for (const bytes& node : {path_node(4, 4, {}, 3), name_node(u""), name_node(longest + u'n'),
                            name_node(longest + u'n' + u'\0')}) {
    EXPECT_EQ(load_node(node), refused + "(4, 4)\n");
  }
}

}  // namespace
