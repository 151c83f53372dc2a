/*
 * Runs disable_bridge_bus_mastering() against simulated PCI functions and checks which drivers are
 * disconnected, which command registers change and what reaches the console. The first test mixes
 * bridges with other devices to pin down the selection and the order of the two steps. The second
 * lets one firmware service fail in each case and looks at how far the work still gets.
 */
#include "efi_stub/pci_dma.h"

#include "tests/support/test_devices.h"

namespace {

using PciDma = OnFirmware;

TEST_F(PciDma, DriversBehindBridgesGoFirstThenEveryBridgeStops) {
  test_pci_function root_bridge(0, 0x0604, 0x0147);
  test_pci_function idle_bridge(0, 0x0604, 0x0003);
  test_pci_function root_network(0, 0x0200, 0x0007);
  test_pci_function inner_bridge(1, 0x0604, 0x0004);
  test_pci_function vga(1, 0x0300, 0x0007);
  test_pci_function other_display(2, 0x0380, 0x0007);
  test_pci_function nowhere(3, 0x0200, 0x0007);
  // The seventh location query is the one for `nowhere`, so a function whose place can't be
  // learned keeps its driver.
  firmware.fail("GetLocation", EFI_DEVICE_ERROR, 7);
  // Runs at each register write, and so proves that the drivers were disconnected before the first
  // bridge is stopped.
  firmware.before["Pci.Write"] = [&] { EXPECT_TRUE(other_display.handle.disconnected); };
  disable_bridge_bus_mastering();

  const std::tuple<test_pci_function&, bool, uint16_t> expected[] = {
      {root_bridge, false, 0x0143}, {idle_bridge, false, 0x0003}, {root_network, false, 0x0007},
      {inner_bridge, true, 0x0000}, {vga, false, 0x0007},         {other_display, true, 0x0007},
      {nowhere, false, 0x0007}};
  for (const auto& [function, disconnected, command_register] : expected) {
    EXPECT_EQ(function.handle.disconnected, disconnected);
    EXPECT_EQ(function.config[4], command_register);
  }
  // Only bit 2 is cleared: 0x0147 becomes 0x0143 and 0x0004 becomes 0. `idle_bridge` has the bit
  // clear already and gets no write, which leaves two.
  EXPECT_EQ(firmware.count("Pci.Write"), 2U);
  EXPECT_EQ(firmware.console(), "");
}

TEST(PciDmaFailure, IsReportedAndStopsNoMoreThanItMust) {
  const std::string no_handles = "EFI stub: ERROR: Failed to locate PCI I/O handles'\n";
  const struct {
    const char* service;
    EFI_STATUS status;
    size_t nth;
    std::string console;
    uint16_t second_command;
  } cases[] = {
      {"LocateHandle", EFI_NOT_FOUND, 1, "", 4},
      {"LocateHandle", EFI_DEVICE_ERROR, 1, no_handles, 4},
      {"LocateHandle", EFI_NOT_FOUND, 2, no_handles, 4},
      {"AllocatePool", EFI_DEVICE_ERROR, 1,
       "EFI stub: ERROR: Failed to allocate memory for 'pci_handle'\n", 4},
      {"Pci.Read", EFI_DEVICE_ERROR, 2, "", 0},
      {"Pci.Write", EFI_DEVICE_ERROR, 1, "EFI stub: ERROR: Failed to disable PCI busmastering\n",
       0},
  };
  // EFI_NOT_FOUND is silent only from the first LocateHandle call. The failing read and write both
  // hit `first`, which keeps its 4, while `second` is still cleared to 0.
  for (const auto& [service, status, nth, console, second_command] : cases) {
    test_firmware firmware;
    test_pci_function first(0, 0x0604, 4);
    test_pci_function second(0, 0x0604, 4);
    firmware.fail(service, status, nth);
    disable_bridge_bus_mastering();
    EXPECT_EQ(firmware.console(), console);
    EXPECT_EQ(first.config[4], 4);
    EXPECT_EQ(second.config[4], second_command);
  }
}

}  // namespace
