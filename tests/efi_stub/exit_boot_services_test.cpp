/*
 * Checks the last steps before the kernel: giving runtime regions their virtual addresses, and
 * leaving boot services with a map that the device tree describes. The RuntimeMap tests run
 * build_runtime_map on hand-made regions; it writes the addresses into them in place and copies
 * the runtime ones to a buffer. The other tests drive exit_boot_services_with_map, whose callback
 * finds that buffer and the tree in an exit_context. Both halves read the global opt_novamap.
 */
#include "efi_stub/exit_boot_services.h"

#include "efi_stub/text/options.h"
#include "tests/support/device_trees.h"
#include "tests/support/test_firmware.h"

namespace {

using testing::ElementsAre;

EFI_MEMORY_DESCRIPTOR runtime(uint64_t start, uint64_t pages) {
  return {EfiRuntimeServicesData, start, 0, pages, EFI_MEMORY_RUNTIME | 8};
}

struct RuntimeMap : OnFirmware {
  // Runtime regions with different alignments and sizes, 511 pages being one short of 2 MiB. The
  // 77 is a marker in an ordinary region that must survive untouched.
  std::vector<EFI_MEMORY_DESCRIPTOR> regions = {runtime(0x8FE0'F000, 2),
                                                {EfiConventionalMemory, 0x1000, 77, 1, 8},
                                                runtime(0xB001'0000, 1024),
                                                runtime(0x9FE0'0000, 511),
                                                runtime(0xA000'0000, 512)};
  uint32_t count = 99;

  EFI_STATUS build(bytes& runtime_map, uint32_t descriptor_size = 40) {
    const auto size = static_cast<uint32_t>(regions.size() * 40);
    return build_runtime_map({reinterpret_cast<uint8_t*>(regions.data()), size, descriptor_size},
                             runtime_map, count);
  }

  [[nodiscard]] std::vector<uint64_t> virtual_addresses() const {
    std::vector<uint64_t> addresses;
    for (const EFI_MEMORY_DESCRIPTOR& region : regions) addresses.push_back(region.VirtualStart);
    return addresses;
  }
};

TEST_F(RuntimeMap, RegionsKeepTheirOffsetAndLargeOnesTheirAlignment) {
  // Room for exactly four descriptors of 40 bytes.
  bytes runtime_map(160);
  EXPECT_EQ(build(runtime_map), EFI_SUCCESS);
  // Addresses start at 0x20000000 and step in units of 64 KiB. The first region keeps its offset
  // 0xF000 and ends at 0x20011000, so the next starts at 0x20020000. Its 4 MiB lead to 0x20420000.
  // The last is 2 MiB long on a 2 MiB boundary, so it moves up to the next such boundary,
  // 0x20800000.
  EXPECT_THAT(virtual_addresses(),
              ElementsAre(0x2000'F000, 77, 0x2002'0000, 0x2042'0000, 0x2080'0000));
  EXPECT_EQ(count, 4U);
  // The ordinary region is skipped in the copy, so entry 1 there is region 2 here. The copies
  // already hold the new addresses.
  EXPECT_EQ(bytes_at(&runtime_map[40], 120), bytes_at(&regions[2], 120));
}

TEST_F(RuntimeMap, WithNovamapAddressesStayPhysicalAndNothingIsCopied) {
  bytes none;
  opt_novamap = true;
  EXPECT_EQ(build(none), EFI_SUCCESS);
  EXPECT_THAT(virtual_addresses(),
              ElementsAre(0x8FE0'F000, 77, 0xB001'0000, 0x9FE0'0000, 0xA000'0000));
  EXPECT_EQ(count, 0U);
}

TEST_F(RuntimeMap, NeitherOverflowsNorLoops) {
  // One byte too few for the fourth descriptor.
  bytes runtime_map(159);
  EXPECT_EQ(build(runtime_map), EFI_LOAD_ERROR);
  // Stepping by zero would not get past the first descriptor, so such a map is treated as empty.
  EXPECT_EQ(build(runtime_map, /*descriptor_size=*/0), EFI_SUCCESS);
  EXPECT_EQ(count, 0U);
}

TEST(ExitBootServices, IsNotCalledIfTheTreeCannotTakeTheMap) {
  // The start has the right length, but the size is 8 bytes where the stub writes 4; the first
  // tree has no /chosen at all.
  const properties wrong_length = {{"quarn,uefi-mmap-start", bytes(8)},
                                   {"quarn,uefi-mmap-size", bytes(8)}};
  for (bytes tree : {make_tree({}), make_tree({.children = {{"chosen", wrong_length}}})}) {
    test_firmware firmware;
    opt_novamap = true;
    exit_context context = {nullptr, {}, 0, tree.data()};
    EXPECT_EQ(exit_boot_services_with_map(firmware.image_handle, &context, on_final_memory_map),
              EFI_LOAD_ERROR);
    EXPECT_EQ(firmware.count("ExitBootServices"), 0U);
    // The map's record had been published for the kernel and is withdrawn again.
    EXPECT_EQ(firmware.system.NumberOfTableEntries, 0U);
  }
}

TEST(ExitBootServices, IsNotTriedAgainOnAMapThatNoLongerFits) {
  const properties chosen = {{"quarn,uefi-mmap-start", bytes(8)},
                             {"quarn,uefi-mmap-size", bytes(4)},
                             {"quarn,uefi-mmap-desc-size", bytes(4)},
                             {"quarn,uefi-mmap-desc-ver", bytes(4)}};
  // Too many for the runtime map, and too many for the record itself.
  for (const auto& [growth, status] :
       {std::pair{1U, EFI_LOAD_ERROR}, {33U, EFI_BUFFER_TOO_SMALL}}) {
    test_firmware firmware;
    bytes tree = make_tree({.children = {{"chosen", chosen}}});
    // Just enough for the firmware's two runtime regions. One more does not fit here, while 33
    // more exceed the 32 spare descriptors of the record itself.
    bytes runtime_map(2 * firmware.descriptor_size);
    exit_context context = {nullptr, runtime_map, 0, tree.data()};
    // Growing the map and changing its key just before the call makes the firmware refuse the
    // exit.
    firmware.before["ExitBootServices"] = [&, more = growth] {
      firmware.map.insert(firmware.map.end(), more, runtime(0xA000'0000, 1));
      ++firmware.map_key;
    };
    EXPECT_EQ(exit_boot_services_with_map(firmware.image_handle, &context, on_final_memory_map),
              status);
    // After the second reading fails there is no further exit, nor a call to withdraw the record,
    // which is why one table stays.
    EXPECT_THAT(std::vector(firmware.calls.end() - 2, firmware.calls.end()),
                ElementsAre("ExitBootServices", "GetMemoryMap"));
    EXPECT_EQ(firmware.system.NumberOfTableEntries, 1U);
  }
}

}  // namespace
