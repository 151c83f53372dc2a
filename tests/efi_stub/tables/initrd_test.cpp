/*
 * Exercises load_initial_ramdisk() with its two sources: one offered by the firmware through a
 * device path, and a file named by the initrd= option. Each machine starts with a file containing
 * "file", and most tests that add a source let it offer different text, so the returned string
 * shows which one was used. Measurement, console messages and the returned status are checked next
 * to it. The failure table separates the errors that lead on to the file from those that end the
 * attempt.
 */
#include "efi_stub/tables/initrd.h"

#include "efi_stub/firmware.h"
#include "efi_stub/text/options.h"
#include "tests/support/test_devices.h"

namespace {

using namespace std::string_literals;

const std::string from_path =
    "EFI stub: Loaded initrd from QUARN_EFI_INITRD_MEDIA_GUID device path\n";
const std::string from_option = "EFI stub: Loaded initrd from command line option\n";

std::string failure(EFI_STATUS status) {
  return "EFI stub: ERROR: Failed to load initrd: " + hex(status) + "\n";
}

struct machine {
  test_firmware firmware;
  test_volume volume;

  machine() {
    volume.files[u"disk"] = to_bytes("file");
    firmware.set_load_options(u"initrd=disk");
  }

  // The RAM disk that was published, or "none".
  std::string load(EFI_STATUS expected = EFI_SUCCESS) {
    // Starts out empty, so that a failed load is seen as a null record, which must then agree with
    // the absent configuration table.
    published_ramdisk published = {};
    EXPECT_EQ(load_initial_ramdisk(&firmware.loaded_image, UINT32_MAX, 0x4100'0000, &published),
              expected);
    const initrd_record* record = published.record;
    EXPECT_EQ(record, firmware.table(guid("5568E427-68FC-4F3D-AC74-CA555231CC68")));
    if (record == nullptr) return "none";
    EXPECT_EQ(firmware.pools.at(record).type, EfiLoaderData);
    // The hard limit passed above holds for the end of the RAM disk, not just for its base.
    EXPECT_LE(record->base + record->size, 0x4100'0000U);
    // Built from pointer and size, because the contents need not end in a NUL.
    return {pointer_to<char>(record->base), record->size};
  }
};

struct RamDisk : testing::Test, machine {};

TEST_F(RamDisk, TheFirmwaresComesFirstAndIsMeasured) {
  test_tpm tpm;
  const test_initrd_source source(to_bytes("offered"));
  EXPECT_EQ(load(), "offered");
  EXPECT_EQ(firmware.console(), from_path + "EFI stub: Measured initrd data into PCR 9\n");
  ASSERT_EQ(tpm.measurements.size(), 1U);
  EXPECT_EQ(tpm.measurements[0].data, source.contents);
  // The size 0x27 is 39 bytes: 4 for itself, a header of 14, 8 for the tag's identifier and
  // length, and 13 for the text with its NUL. The suffix s keeps the embedded NULs, at which a
  // plain literal would be cut.
  EXPECT_EQ(tpm.measurements[0].event,
            to_bytes("\x27\0\0\0\x0E\0\0\0\1\0\x09\0\0\0\6\0\0\0\xEC\x22\x3B\x8F\x0D\0\0\0"
                     "Quarn initrd\0"s));
}

TEST_F(RamDisk, AnEmptyOneIsPublishedButNotMeasured) {
  const test_tpm tpm;
  const test_initrd_source source({});
  EXPECT_EQ(load(), "");
  EXPECT_EQ(firmware.console(), from_path);
}

TEST_F(RamDisk, FilesAreNotMeasured) {
  const test_tpm tpm;
  EXPECT_EQ(load(), "file");
  EXPECT_EQ(firmware.console(), from_option);
  EXPECT_EQ(firmware.count("HashLogExtendEvent"), 0U);
}

TEST_F(RamDisk, HavingNoneIsNoFailure) {
  // With no image there is nothing to load, and the null result pointer must not be touched.
  EXPECT_EQ(load_initial_ramdisk(nullptr, UINT32_MAX, UINT32_MAX, nullptr), EFI_SUCCESS);
  firmware.fail("HandleProtocol", EFI_UNSUPPORTED);
  EXPECT_EQ(load(), "none");
  // A volume that can't be opened is reported but still counts as having no RAM disk, unlike the
  // missing file in the next test.
  EXPECT_EQ(firmware.console(), "EFI stub: ERROR: Failed to handle fs_proto\n");

  firmware.calls.clear();
  opt_noinitrd = true;
  EXPECT_EQ(load(), "none");
  // The option is checked before the firmware is asked for anything.
  EXPECT_THAT(firmware.calls, testing::IsEmpty());
}

TEST_F(RamDisk, AMissingFileIsOne) {
  volume.files.clear();
  EXPECT_EQ(load(EFI_NOT_FOUND), "none");
  EXPECT_EQ(firmware.console(),
            "EFI stub: ERROR: Failed to open file: disk\n" + failure(EFI_NOT_FOUND));
}

TEST_F(RamDisk, ASourceMayDeliverLessThanItAnnouncedButNotMore) {
  test_initrd_source source(noise(100));
  // The hook runs between the question for the size and the delivery, so the 100 bytes announced
  // have become 10,000 when the data is fetched.
  firmware.before["AllocatePages"] = [&] { source.contents = noise(10'000); };
  EXPECT_EQ(load(EFI_LOAD_ERROR), "none");

  source.contents = to_bytes("shrinking");
  firmware.before["AllocatePages"] = [&] { source.contents.resize(6); };
  // 9 bytes were announced and 6 arrive, and the record must carry the size delivered.
  EXPECT_EQ(load(), "shrink");
}

TEST(RamDiskFailure, OnlyNotFoundFallsBackToTheFiles) {
  const struct {
    const char* service;
    size_t nth;
    EFI_STATUS answer, result;
    std::string disk, console;
  } cases[] = {
      {"-", 1, 0, EFI_SUCCESS, "offered", from_path},
      {"HandleProtocol", 1, EFI_NOT_FOUND, EFI_SUCCESS, "file", from_option},
      {"AllocatePages", 1, EFI_NOT_FOUND, EFI_SUCCESS, "file", from_option},
      {"AllocatePages", 1, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES, "none",
       failure(EFI_OUT_OF_RESOURCES)},
      {"LocateDevicePath", 1, EFI_UNSUPPORTED, EFI_UNSUPPORTED, "none", failure(EFI_UNSUPPORTED)},
      {"LoadFile", 1, EFI_SUCCESS, EFI_LOAD_ERROR, "none", failure(EFI_LOAD_ERROR)},
      {"LoadFile", 2, EFI_NOT_FOUND, EFI_LOAD_ERROR, "none", failure(EFI_LOAD_ERROR)},
      {"InstallConfigurationTable", 1, EFI_NOT_FOUND, EFI_NOT_FOUND, "none",
       from_path + failure(EFI_NOT_FOUND)},
  };
  // EFI_NOT_FOUND leads to the file only while the source is being looked up or given memory. The
  // size query has to fail with a buffer that is too small, so a success there is an error. A
  // failed delivery turns into EFI_LOAD_ERROR, whatever the source answered. If the table can't be
  // installed, the data was already loaded, hence both messages and no second attempt.
  for (const auto& [service, nth, answer, result, disk, console] : cases) {
    SCOPED_TRACE(service);
    machine board;
    const test_initrd_source source(to_bytes("offered"));
    board.firmware.fail(service, answer, nth);
    EXPECT_EQ(board.load(result), disk);
    EXPECT_EQ(board.firmware.console(), console);
  }
}

}  // namespace
