/*
 * Tests how install_random_seed() joins the firmware's generator, the RandomSeed variable and a
 * seed left by an earlier boot stage into one record. A test sets up the sources it wants,
 * installs, and compares the published bytes with record_of() over the expected parts in that
 * order. Released memory and leftover variables are inspected as well, since no copy of a seed may
 * stay behind. At least one fresh source is needed, and without it the earlier seed is left as it
 * was.
 */
#include "efi_stub/tables/random_seed.h"

#include "tests/support/test_devices.h"

namespace {

using testing::ElementsAre;

const EFI_GUID seed_guid = guid("1CE1E5BC-7CEB-42F2-81E5-8AADF180F57B");
const bytes variable = noise(16, 7);
const std::string no_seed =
    "EFI stub: WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL or EFI variable\n";
const std::string retaining = "EFI stub: WARNING: Retaining bootloader-supplied seed only";

bytes record_of(const std::vector<bytes>& parts) {
  bytes record(4);
  for (const bytes& part : parts) append(record, part);
  // The length covers the seed bytes only, not its own 4 bytes.
  store_le32(record, 0, static_cast<uint32_t>(record.size() - 4));
  return record;
}

struct machine {
  test_firmware firmware;

  void set_variable() { firmware.variables[u"RandomSeed"] = {seed_guid, variable}; }
  void set_earlier(const bytes& seed) {
    // The earlier record sits in a pool of its own, because a successful installation wipes and
    // releases it.
    firmware.set_table(seed_guid, firmware.new_pool(record_of({seed})));
  }
};

struct RandomSeed : testing::Test, machine {};

TEST_F(RandomSeed, JoinsAllThreeSourcesAndLeavesNoCopyBehind) {
  const test_generator generator;
  set_variable();
  set_earlier(noise(512));
  EXPECT_EQ(install_random_seed(), EFI_SUCCESS);
  EXPECT_EQ(firmware.published(seed_guid),
            record_of({test_generator::output(true), variable, noise(512)}));
  EXPECT_EQ(firmware.pools.at(firmware.table(seed_guid)).type, EfiACPIReclaimMemory);
  EXPECT_TRUE(firmware.variables.empty());
  // The seed bytes were zeroed before the release, and the length of 512 in front of them was left
  // alone.
  EXPECT_THAT(firmware.released_pools, ElementsAre(record_of({bytes(512, 0)})));
  EXPECT_EQ(firmware.console(), "");
}

TEST_F(RandomSeed, FallsBackToTheDefaultAlgorithmAndPassesOverAnOversizedSeed) {
  test_generator generator;
  generator.has_raw = false;
  // One byte above the largest size accepted, as the 512 bytes in the test before are still taken.
  set_earlier(noise(513));
  EXPECT_EQ(install_random_seed(), EFI_SUCCESS);
  EXPECT_EQ(firmware.published(seed_guid), record_of({test_generator::output(false)}));
  // The oversized record is neither joined nor released, so its pool is declared as one that
  // stays.
  firmware.kept_pools = 1;
}

TEST_F(RandomSeed, ASourceThatFailsLeavesNoGap) {
  const test_generator generator;
  set_variable();
  firmware.fail("GetRNG");
  EXPECT_EQ(install_random_seed(), EFI_SUCCESS);
  // The variable moves up to the place meant for the generator's output: 4 + 16 = 20 bytes. Only
  // these are compared, since the allocation was sized for both sources.
  EXPECT_EQ(bytes_at(firmware.table(seed_guid), 20), record_of({variable}));
  // A single call means that a failing generator isn't tried again with the default algorithm.
  EXPECT_EQ(firmware.count("GetRNG"), 1U);
}

TEST_F(RandomSeed, AVariableThatCannotBeDeletedIsWipedAndNotUsed) {
  const test_generator generator;
  set_variable();
  firmware.fail("SetVariable");
  EXPECT_EQ(install_random_seed(), EFI_SUCCESS);
  bytes expected = record_of({test_generator::output(true)});
  // A seed that could be read again at the next boot must not be credited. Its 16 bytes are zeroed
  // and lie behind the length recorded.
  append(expected, bytes(variable.size(), 0));
  EXPECT_EQ(firmware.published(seed_guid), expected);
}

TEST(RandomSeedVariable, CountsOnlyAsFarAsItWasRead) {
  for (const size_t size : {size_t{10}, size_t{100}}) {
    machine board;
    board.set_variable();
    // Swaps the variable between the query for its size, which saw 16 bytes, and the read. With 10
    // bytes the record shrinks to fit, and with 100 the read fails, leaving no source at all.
    board.firmware.before["AllocatePool"] = [&] {
      board.firmware.variables[u"RandomSeed"].value = noise(size);
    };
    if (size < variable.size()) {
      // The next check reads through the table, so the test has to stop here if none was
      // installed.
      ASSERT_EQ(install_random_seed(), EFI_SUCCESS);
      EXPECT_EQ(bytes_at(board.firmware.table(seed_guid), 4 + size), record_of({noise(size)}));
    } else {
      EXPECT_EQ(install_random_seed(), EFI_BUFFER_TOO_SMALL);
      EXPECT_EQ(board.firmware.console(), no_seed);
    }
  }
}

TEST_F(RandomSeed, ASizeThatWouldWrapIsRefused) {
  // 4 + 0xFFFF'FFF0 still fits in 32 bits, and it takes the generator's share to push the sum
  // over.
  const test_generator generator;
  firmware.system.RuntimeServices->GetVariable = [](const char16_t*, const EFI_GUID*, uint32_t*,
                                                    UINTN* size, void*) {
    *size = 0xFFFF'FFF0;
    return EFI_BUFFER_TOO_SMALL;
  };
  EXPECT_EQ(install_random_seed(), EFI_OUT_OF_RESOURCES);
}

TEST_F(RandomSeed, WithNoFreshSourceNothingHappens) {
  set_earlier(noise(8));
  EXPECT_EQ(install_random_seed(), EFI_NOT_FOUND);
  EXPECT_EQ(firmware.published(seed_guid), record_of({noise(8)}));
  // No memory is requested and no table installed once both fresh sources have come up empty.
  EXPECT_THAT(firmware.calls, ElementsAre("LocateProtocol", "GetVariable"));
}

TEST(RandomSeedFailure, TheEarlierSeedStaysAndTheNewRecordIsWiped) {
  const struct {
    const char* service;
    size_t nth;
    std::string console;
    std::vector<bytes> released;
  } cases[] = {
      {"AllocatePool", 1, "EFI stub: WARNING: Failed to allocate memory for RNG seed.\n", {}},
      {"GetVariable", 2, no_seed, {bytes(28, 0)}},
      {"SetVariable", 1, no_seed, {bytes(28, 0)}},
      {"InstallConfigurationTable", 1, no_seed, {bytes(28, 0)}},
  };
  // The second GetVariable call is the one that reads the data after the size is known. The new
  // record has 4 + 16 + 8 = 28 bytes, and all of it, length included, is zero when released. If
  // the allocation itself fails, there is nothing to release.
  for (const auto& [service, nth, console, released] : cases) {
    machine board;
    board.set_variable();
    board.set_earlier(noise(8));
    board.firmware.fail(service, EFI_DEVICE_ERROR, nth);
    EXPECT_EQ(install_random_seed(), EFI_DEVICE_ERROR) << service;
    EXPECT_EQ(board.firmware.published(seed_guid), record_of({noise(8)}));
    EXPECT_EQ(board.firmware.console(), console + retaining);
    EXPECT_EQ(board.firmware.released_pools, released);
  }
}

TEST_F(RandomSeed, APlainReadUsesTheDefaultAlgorithm) {
  bytes buffer(5);
  // No generator exists yet at this point.
  EXPECT_EQ(read_firmware_rng(5, buffer.data()), EFI_NOT_FOUND);
  const test_generator generator;
  EXPECT_EQ(read_firmware_rng(5, buffer.data()), EFI_SUCCESS);
  EXPECT_EQ(buffer, test_generator::output(false, 5));
}

}  // namespace
