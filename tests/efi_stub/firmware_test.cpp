/*
 * Checks how a table is found by GUID, and who owns a record that the firmware will not withdraw.
 */
#include "efi_stub/firmware.h"

#include "tests/support/test_firmware.h"

namespace {

using ConfigurationTables = OnFirmware;

const EFI_GUID wanted = guid("01020304-0506-0708-090A-0B0C0D0E0F10");

TEST_F(ConfigurationTables, TheFirstWithTheWholeGuidIsFound) {
  EXPECT_EQ(find_configuration_table(wanted), nullptr);

  int records[3] = {};
  // The first GUID differs in its last byte only; the other two are equal.
  EFI_CONFIGURATION_TABLE tables[] = {{guid("01020304-0506-0708-090A-0B0C0D0E0F11"), &records[0]},
                                      {wanted, &records[1]},
                                      {wanted, &records[2]}};
  firmware.system.ConfigurationTable = tables;
  // Matches beyond the stated number of entries must not be seen.
  firmware.system.NumberOfTableEntries = 1;
  EXPECT_EQ(find_configuration_table(wanted), nullptr);
  firmware.system.NumberOfTableEntries = 3;
  EXPECT_EQ(find_configuration_table(wanted), &records[1]);
}

TEST_F(ConfigurationTables, ARecordThatCannotBeWithdrawnIsNotReleased) {
  void* record = firmware.new_pool({1, 2, 3});
  ASSERT_EQ(publish_or_free(wanted, record), EFI_SUCCESS);
  // The table still points to the record, so freeing it would leave a dangling pointer.
  firmware.fail("InstallConfigurationTable");
  withdraw_and_free(wanted, record);
  EXPECT_EQ(firmware.published(wanted), (bytes{1, 2, 3}));
}

}  // namespace
