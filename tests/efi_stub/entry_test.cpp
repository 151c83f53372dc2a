// Whole boots, from the PE entry point to the call of the decompressor.

#include "efi_stub/entry.h"

#include <libfdt.h>

#include "efi_stub/firmware.h"
#include "efi_stub/memory/memory_map.h"
#include "tests/support/device_trees.h"
#include "tests/support/test_devices.h"

namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;

// The tables are looked up by GUID after a boot. The first four are ones the tests expect the stub
// to install or withdraw itself, initrd_table may come from the stub or from the firmware, and
// tree_table is set by the tests as input.
const EFI_GUID cpu_state_table = guid("EF79E4AA-3C3D-4989-B902-07A943E550D2");
const EFI_GUID memory_map_table = guid("800F683F-D08B-423A-A293-965C3C6FE2B4");
const EFI_GUID reservation_table = guid("888EB0C6-8EDE-4FF5-A8F0-9AEE5CB977C2");
const EFI_GUID framebuffer_table = guid("E03FC20A-85DC-406E-B90E-4AB502371D95");
const EFI_GUID initrd_table = guid("5568E427-68FC-4F3D-AC74-CA555231CC68");
const EFI_GUID tree_table = guid("B1B621D5-F19C-41A5-830B-D9152C69AAE0");
const EFI_GUID global_variable = guid("8BE4DF61-93CA-11D2-AA0D-00E098032B8C");

// Builds the expected console text for a list of errors. Compared with EXPECT_EQ after a boot with
// "quiet", it proves both the order of the messages and that nothing else was printed.
std::string errors(const std::vector<std::string>& texts) {
  std::string lines;
  for (const std::string& text : texts) lines += "EFI stub: ERROR: " + text + "\n";
  return lines;
}

// Closes the list of errors whenever the boot ends in the step that builds the tree and leaves
// boot services, so it follows the message that names the actual cause.
const std::string gave_up = "Failed to update FDT and exit boot services";
const std::string not_built = "Unable to construct new device tree.";

// The root holds nothing but a model, which survives into the tree that the kernel gets. After the
// boot it tells which source won: "file" or "board".
bytes tree_named(const std::string& model) {
  return make_tree({.root = {{"model", text_property(model)}}});
}

// One boot on one set of fake firmware. The helpers below boot() read what the stub left behind,
// so they make sense only after boot() has returned EFI_SUCCESS; before that, entered.tree is
// still zero.
struct machine {
  test_firmware firmware;
  decompressor_call entered = {};

  // EFI_SUCCESS if the stub handed over. Tells the books what the kernel may keep then: the line,
  // the runtime map, the window, the tree, and a tree of one page that was loaded from a file.
  EFI_STATUS boot(const std::string& options) {
    firmware.set_load_options(utf16(options));
    // The call of the decompressor arrives as an exception, because on a real machine it does not
    // return. Unwinding out of the entry point keeps any later code of the stub from running.
    try {
      const EFI_STATUS status = uefi_image_entry(firmware.image_handle, &firmware.system);
      // Coming back from the entry point counts as failure, and the top bit of a 32-bit EFI status
      // marks an error. It must also happen before boot services are gone, since afterwards no
      // firmware would be there to return to.
      EXPECT_NE(status & 0x8000'0000, 0U);
      EXPECT_FALSE(firmware.exited);
      return status;
    } catch (const decompressor_call& call) {
      entered = call;
      // One pool is the command line. The runtime map is a second one, expected to stay only if
      // SetVirtualAddressMap was called, so efi=novamap leaves a single pool.
      firmware.kept_pools += 1 + firmware.count("SetVirtualAddressMap");
      // Counted in pages of 4 KiB: 0x2000 are the 32 MiB window and 0x200 the 2 MiB set aside for
      // the tree. The sums are added, so a test can announce further pages before it boots.
      firmware.kept_pages += 0x2000 + 0x200 + (model() == "file" ? 1U : 0U);
      return EFI_SUCCESS;
    }
  }

  [[nodiscard]] properties node(const std::string& path) const {
    return properties_of(pointer_to(entered.tree), path);
  }

  // A tree without a model gives an empty string, as the one made from nothing does. Otherwise the
  // value is read up to its terminating NUL.
  [[nodiscard]] std::string model() const {
    const bytes value = node("/")["model"];
    return value.empty() ? "" : reinterpret_cast<const char*>(value.data());
  }

  // The record is found through the table that the stub installed. The pointer is not checked, so
  // the map must have been published.
  [[nodiscard]] boot_memory_map& final_map() const {
    return *static_cast<boot_memory_map*>(firmware.table(memory_map_table));
  }

  [[nodiscard]] std::vector<uint64_t> runtime_addresses() const {
    std::vector<uint64_t> addresses;
    for (const EFI_MEMORY_DESCRIPTOR& region : descriptors_of(final_map())) {
      // A region that is not for runtime use is listed too if its virtual address is set. An
      // address written to the wrong descriptor therefore shows up as an extra element.
      if (is_runtime_region(region) || region.VirtualStart != 0) {
        addresses.push_back(region.VirtualStart);
      }
    }
    return addresses;
  }

  // Compared as a whole with /chosen, so a property left over from the source tree fails the test
  // as surely as a missing one. Addresses take two cells, the high one zero. The descriptors start
  // 24 bytes into the record and are 48 bytes apart, so a map of three would give a size of 144.
  [[nodiscard]] properties expected_chosen(const std::string& bootargs) const {
    return {{"bootargs", text_property(bootargs)},
            {"quarn,uefi-system-table", cells({0, address_of(&firmware.system)})},
            {"quarn,uefi-mmap-start", cells({0, address_of(&final_map()) + 24})},
            {"quarn,uefi-mmap-size", cells({static_cast<uint32_t>(48 * firmware.map.size())})},
            {"quarn,uefi-mmap-desc-size", cells({48})},
            {"quarn,uefi-mmap-desc-ver", cells({1})}};
  }
};

// The second base puts the machine's members in direct reach of a TEST_F body, with a new machine
// for every test. Tests that boot several times use TEST and a local board instead.
struct Boot : testing::Test, machine {};

TEST_F(Boot, OnBareFirmwareTheKernelGetsATreeMadeFromNothing) {
  // Changes the processor state late in the boot, so that the state recorded at the end differs
  // from the one at entry. Mode bits 0x1A mean HYP, and the two control registers get different
  // values, 1 and 2, to show which one is read.
  firmware.before["SetVirtualAddressMap"] = [&] { firmware.cpu = {0x1DA, 1, 2, 5}; };
  ASSERT_EQ(boot("root=\"a b\" efi=debug"), EFI_SUCCESS);
  EXPECT_EQ(firmware.console(),
            "EFI stub: Booting Quarn Kernel...\n"
            "EFI stub: DEBUG: image addr == 0x40008000, reserve_addr == 0x40003000\n"
            "EFI stub: Entering in SVC mode with MMU enabled\n"
            "EFI stub: Generating empty DTB\n"
            "EFI stub: Exiting boot services...\n");

  EXPECT_EQ(entered.kernel, 0x4000'8000U);
  // The size handed on is that of the finished tree, not of the 2 MiB that were allocated for it.
  EXPECT_EQ(entered.tree_size, fdt_totalsize(pointer_to(entered.tree)));
  EXPECT_LT(entered.tree_size, 1000U);
  EXPECT_EQ(node("/"), (properties{{"#address-cells", cells({2})}, {"#size-cells", cells({2})}}));
  EXPECT_EQ(node("/chosen"), expected_chosen("root=\"a b\" efi=debug"));

  // The first pair was taken at entry, in SVC mode (0x1D3). The second was taken after the hook:
  // in HYP mode the stub reads hsctlr, hence 2 and not the 1 of sctlr.
  const uint32_t cpu_state[] = {0x1D3, 0x00C5'187D, 0x1DA, 2};
  EXPECT_EQ(firmware.published(cpu_state_table), bytes_at(cpu_state, 16));
  EXPECT_EQ(firmware.published(reservation_table), bytes(16, 0));
  // The pools still held after the handover are loader data, apart from the map, whose ACPI
  // reclaim type keeps the kernel from reusing it before it has been read.
  for (const auto& [address, pool] : firmware.pools) {
    EXPECT_EQ(pool.type, address == &final_map() ? EfiACPIReclaimMemory : EfiLoaderData);
  }
  EXPECT_THAT(runtime_addresses(), ElementsAre(0x2000'1000, 0x2020'0000));
  // The firmware is handed the runtime descriptors alone, not the full map that the kernel gets.
  ASSERT_EQ(firmware.virtual_map.value().size(), 2U);
  EXPECT_EQ(firmware.virtual_map->at(1).VirtualStart, 0x2020'0000U);
}

TEST(BootTree, TheFirmwaresIsCopiedWithoutItsReservations) {
  // Both properties already exist and have to be replaced in place. The size is 9 bytes long on
  // purpose, while the stub's value is a single cell of 4.
  const properties chosen = {{"bootargs", text_property("old")},
                             {"quarn,uefi-mmap-size", bytes(9)}};
  const bytes original = make_tree({{{"model", text_property("board")}}, {{"chosen", chosen}}, 3});
  // A command line overrides the tree's own bootargs. An empty one leaves "old" standing.
  for (const auto& [options, bootargs] : {std::pair{"new", "new"}, {"", "old"}}) {
    machine board;
    board.firmware.set_table(tree_table, board.firmware.own_memory(original));
    ASSERT_EQ(board.boot(options), EFI_SUCCESS);
    EXPECT_EQ(board.model(), "board");
    EXPECT_EQ(board.node("/chosen"), board.expected_chosen(bootargs));
    EXPECT_EQ(fdt_num_mem_rsv(pointer_to(board.entered.tree)), 0);
    // The stub must edit its copy only; the bytes of the firmware's tree are the same as before
    // the boot.
    EXPECT_EQ(bytes_at(board.firmware.table(tree_table), original.size()), original);
  }
}

TEST_F(Boot, ADamagedFirmwareTreeIsIgnored) {
  firmware.set_table(tree_table, firmware.own_memory(noise(64)));
  ASSERT_EQ(boot(""), EFI_SUCCESS);
  EXPECT_THAT(firmware.console(),
              HasSubstr(errors({"Invalid header detected on UEFI supplied FDT, ignoring ..."}) +
                        "EFI stub: Generating empty DTB\n"));
  // With an empty line and no tree to inherit from, the property is left out rather than written
  // empty.
  EXPECT_FALSE(node("/chosen").contains("bootargs"));
}

// A tree that was asked for by name is not quietly replaced by an empty one: the boot ends.
// Contrast the damaged firmware tree above, which is merely skipped.
TEST(BootTree, AFileThatIsNoUsableTreeEndsTheBoot) {
  bytes truncated = tree_named("file");
  truncated.pop_back();
  // Three bytes are too few for a header, and the truncated file is one byte shorter than its
  // header claims. The first ballast alone fills the 2 MiB buffer. The second leaves less than 200
  // bytes, too little for what the stub adds to /chosen.
  const std::pair<std::optional<bytes>, std::vector<std::string>> cases[] = {
      {std::nullopt, {"Failed to open file: t", "Failed to load device tree!", gave_up}},
      {noise(3), {"Device Tree header not valid!", not_built, gave_up}},
      {truncated, {"Truncated device tree! foo!", not_built, gave_up}},
      {make_tree({.root = {{"ballast", bytes(0x20'0000)}}}), {not_built, gave_up}},
      {make_tree({.root = {{"ballast", bytes(0x20'0000 - 200)}}}), {not_built, gave_up}},
  };
  for (const auto& [file, messages] : cases) {
    machine board;
    test_volume volume;
    if (file) volume.files[u"t"] = *file;
    EXPECT_EQ(board.boot("quiet dtb=t"), EFI_LOAD_ERROR);
    EXPECT_EQ(board.firmware.console(), errors(messages));
  }
}

// These trees get past the header checks, since the only messages come from building the new tree.
// The last one also has moved blocks but can be walked, which shows that an unusual layout alone
// is no reason to refuse.
TEST(BootTree, BlocksThatCannotBeWalkedEndTheBootWhateverTheSource) {
  const std::pair<bytes, bool> cases[] = {{tree_with_endless_reservations(), false},
                                          {tree_with_moved_blocks(1, 1), false},
                                          {tree_with_moved_blocks(4, 4), false},
                                          {tree_with_moved_blocks(0, 2), false},
                                          {tree_with_moved_blocks(8, 12), true}};
  for (const auto& [tree, usable] : cases) {
    for (const bool from_file : {false, true}) {
      machine board;
      test_volume volume;
      volume.files[u"t"] = tree;
      if (!from_file) board.firmware.set_table(tree_table, board.firmware.own_memory(tree));
      // boot() counts the page of a loaded file only when the model is "file". This tree does not
      // carry that model, so the page is announced here.
      if (from_file && usable) board.firmware.kept_pages = 1;
      EXPECT_EQ(board.boot(from_file ? "quiet dtb=t" : "quiet"),
                usable ? EFI_SUCCESS : EFI_LOAD_ERROR);
      EXPECT_EQ(board.firmware.console(), usable ? "" : errors({not_built, gave_up}));
    }
  }
}

TEST(BootTree, AFileIsOpenedOnlyIfSecureBootIsDisabled) {
  const std::string ignored = errors({"Ignoring DTB from command line."});
  const std::string enabled = "EFI stub: UEFI Secure Boot is enabled.\n" + ignored;
  const std::string unknown = errors({"Could not determine UEFI Secure Boot status."}) + ignored;
  // An empty value means that the variable is absent. The file is allowed if SecureBoot is absent
  // or 0, if SetupMode is 1, or if the shim variable is a single byte 1 with attributes 6.
  // Attributes 7 add the non-volatile bit and spoil the last rule, as a value of the wrong length
  // or another number does. A SecureBoot of two bytes leaves the state unknown, which refuses the
  // file too.
  const struct {
    bytes secure_boot, setup_mode, shim;
    uint32_t shim_attributes;
    std::string refusal;
  } cases[] = {
      {{}, {}, {}, 0, ""},         {{0}, {0}, {}, 0, ""},         {{1}, {1}, {}, 0, ""},
      {{1}, {0}, {1}, 6, ""},      {{1}, {}, {}, 0, enabled},     {{2}, {2}, {}, 0, enabled},
      {{1}, {0}, {1}, 7, enabled}, {{1}, {0}, {0}, 6, enabled},   {{1}, {0}, {1, 1}, 6, enabled},
      {{1}, {0}, {2}, 6, enabled}, {{1}, {1, 1}, {}, 0, enabled}, {{0, 0}, {1}, {}, 0, unknown},
  };
  for (const auto& [secure_boot, setup_mode, shim, shim_attributes, refusal] : cases) {
    machine board;
    test_volume volume;
    volume.files[u"t"] = tree_named("file");
    // Gives a refused file something to fall back on, so that the boot succeeds in either case and
    // the model tells them apart.
    board.firmware.set_table(tree_table, board.firmware.own_memory(tree_named("board")));
    board.firmware.variables = {
        {u"SecureBoot", {global_variable, secure_boot}},
        {u"SetupMode", {global_variable, setup_mode}},
        {u"MokSBStateRT", {guid("605DAB50-E046-4300-ABB6-3DD810DD8B23"), shim, shim_attributes}}};
    // The table writes absent variables as empty values; they must be gone from the firmware, not
    // present with no bytes.
    std::erase_if(board.firmware.variables,
                  [](const auto& entry) { return entry.second.value.empty(); });

    ASSERT_EQ(board.boot("dtb=t"), EFI_SUCCESS);
    const bool allowed = refusal.empty();
    EXPECT_EQ(board.model(), allowed ? "file" : "board");
    // A refused file is not even looked for on the volume.
    EXPECT_EQ(board.firmware.count("OpenVolume"), allowed ? 1U : 0U);
    EXPECT_THAT(board.firmware.console(),
                HasSubstr("MMU enabled\n" + refusal + "EFI stub: Using DTB from " +
                          (allowed ? "command line" : "configuration table")));
  }
}

TEST_F(Boot, AnUnreadableSecureBootStateDoesNotCountAsDisabled) {
  const test_volume volume;
  // An absent variable counts as Secure Boot being off, but a device error says nothing about the
  // state, so the file is refused.
  firmware.fail("GetVariable", EFI_DEVICE_ERROR, 2);  // the first is the seed's
  ASSERT_EQ(boot("quiet dtb=t"), EFI_SUCCESS);
  EXPECT_EQ(firmware.console(), errors({"Could not determine UEFI Secure Boot status.",
                                        "Ignoring DTB from command line."}));
  EXPECT_EQ(firmware.count("OpenVolume"), 0U);
}

TEST_F(Boot, AnOutputWithoutAFramebufferLeavesNoTable) {
  const test_display display({graphics_mode(640, 480, PixelBltOnly)});
  // Secure Boot matters here only for a dtb= option, and the line has none. The notice that it is
  // enabled is silenced by "quiet", so the console stays empty.
  firmware.variables[u"SecureBoot"] = {global_variable, {1}};
  ASSERT_EQ(boot("quiet"), EFI_SUCCESS);
  EXPECT_EQ(firmware.table(framebuffer_table), nullptr);
  EXPECT_EQ(firmware.console(), "");
}

TEST_F(Boot, AStaleMapIsReadAgainAndNothingElseIsCalled) {
  test_pci_function bridge(0, 0x0604, 4);
  firmware.stale_exits = 1;
  ASSERT_EQ(boot("efi=disable_early_pci_dma"), EFI_SUCCESS);
  // After a refused exit only the map may be read again, so the work on PCI must not be repeated.
  // The last five calls prove it: two rounds of map and exit, then the virtual map.
  EXPECT_THAT(std::vector(firmware.calls.end() - 5, firmware.calls.end()),
              ElementsAre("GetMemoryMap", "ExitBootServices", "GetMemoryMap", "ExitBootServices",
                          "SetVirtualAddressMap"));
  EXPECT_EQ(node("/chosen"), expected_chosen("efi=disable_early_pci_dma"));
  // The third region was not in the first map; its presence shows that the second reading is the
  // one published. The runtime map is rebuilt from its start as well: it holds 3 descriptors, not
  // 2 and then 3 more.
  EXPECT_THAT(runtime_addresses(), ElementsAre(0x2000'1000, 0x2020'0000, 0x2060'0000));
  EXPECT_EQ(firmware.virtual_map.value().size(), 3U);
  // Offset 4 of the PCI configuration space is the command register, where a value of 4 is the bus
  // master bit. The option has switched it off.
  EXPECT_EQ(bridge.config[4], 0);
}

TEST_F(Boot, AMapThatIsStaleTwiceEndsTheBootAndTakesTheFramebufferBack) {
  const test_display display({graphics_mode(640, 480)});
  firmware.stale_exits = 2;
  EXPECT_EQ(boot("quiet"), EFI_LOAD_ERROR);
  // There is one second attempt and no third, however often the map goes stale.
  EXPECT_EQ(firmware.count("ExitBootServices"), 2U);
  EXPECT_EQ(firmware.console(), errors({"Exit boot services failed.", gave_up}));
  EXPECT_EQ(firmware.table(framebuffer_table), nullptr);
  // The framebuffer table is withdrawn on failure, while the record of the processor state is left
  // installed.
  EXPECT_NE(firmware.table(cpu_state_table), nullptr);
}

TEST_F(Boot, ARefusedVirtualMapIsMarkedForTheKernel) {
  firmware.fail("SetVirtualAddressMap");
  ASSERT_EQ(boot(""), EFI_SUCCESS);
  // The kernel is entered all the same. The addresses already assigned are overwritten with all
  // ones, so it cannot mistake them for a mapping that the firmware accepted.
  EXPECT_THAT(runtime_addresses(), ElementsAre(UINT64_MAX, UINT64_MAX));
}

TEST(BootVirtualMap, IsLeftOutIfTheLineOrTheFirmwareSaysSo) {
  // Bit 0x0080 of the runtime properties mask stands for SetVirtualAddressMap. The first row sets
  // only that bit, the second everything else, and in the third the option wins although the bit
  // is set.
  const std::tuple<const char*, uint32_t, bool> cases[] = {
      {"", 0x0080, true}, {"", 0xFFFF'FF7F, false}, {"efi=novamap", 0x3FFF, false}};
  for (const auto& [options, supported, mapped] : cases) {
    machine board;
    // The table is a version of 1 and a length of 8, two bytes each in little endian, followed by
    // the 32-bit mask.
    bytes table = {1, 0, 8, 0};
    append_le(table, supported, 4);
    board.firmware.set_table(guid("EB66918A-7EEF-402A-842E-931D21C38AE9"),
                             board.firmware.own_memory(table));
    ASSERT_EQ(board.boot(options), EFI_SUCCESS);
    EXPECT_EQ(board.firmware.virtual_map.has_value(), mapped);
    // Without a mapping the region keeps its physical address as the virtual one, rather than
    // zero.
    EXPECT_EQ(board.runtime_addresses()[0], mapped ? 0x2000'1000U : 0x8FE0'1000U);
  }
}

TEST(BootCpu, OnlyOneWithLpaeGoesOn) {
  for (uint32_t field = 0; field < 16; ++field) {
    machine board;
    // The lowest four bits of id_mmfr0 describe the page table formats; from 5 on they include the
    // long descriptors that LPAE needs. The base value leaves these bits zero for the loop to
    // fill. sctlr has the MMU bit set and hsctlr has not, so the expected "disabled" proves that
    // HYP mode reads its own register.
    board.firmware.cpu = {.cpsr = 0x1A, .sctlr = 1, .hsctlr = 0, .id_mmfr0 = 0x1020'1100 | field};
    const bool has_lpae = field >= 5 && field <= 7;
    EXPECT_EQ(board.boot(""), has_lpae ? EFI_SUCCESS : EFI_UNSUPPORTED);
    // The check comes before the state is published, so a processor that is turned away leaves no
    // table.
    EXPECT_EQ(board.firmware.table(cpu_state_table) != nullptr, has_lpae);
    if (has_lpae) continue;
    EXPECT_THAT(board.firmware.console(),
                EndsWith("Entering in HYP mode with MMU disabled\n" +
                         errors({"This LPAE kernel is not supported by your CPU"})));
  }
}

TEST(BootRamDisk, StaysWithinReachOfTheKernel) {
  // The first limit ends 512 MiB above 0x7FC00000, the 4 MiB boundary below the window. For the
  // second window such a sum would pass 4 GiB, so the limit stays at the highest 32-bit address
  // instead of wrapping to a low one.
  for (const auto& [window, limit] :
       {std::pair{0x7FE0'0000U, 0x9FBF'FFFFU}, {0xF000'0000, UINT32_MAX}}) {
    machine board;
    const test_initrd_source source(noise(10));
    // Placed at the front of the map so that the search for the kernel's window meets it first. It
    // has 0x2200 pages: 0x2000 for the window and 2 MiB to spare for alignment.
    board.firmware.map.insert(board.firmware.map.begin(),
                              {EfiConventionalMemory, window, 0, 0x2200, 0});
    ASSERT_EQ(board.boot(""), EFI_SUCCESS);
    EXPECT_EQ(board.firmware.page_limits.at(0), limit);
  }
}

// The books check the pages: all that were taken go back, unless the table has to stay.
TEST(BootRamDisk, IsTakenBackWhenTheBootFails) {
  for (const auto& [delivered, refused] : {std::pair{9000U, false}, {1, false}, {9000, true}}) {
    machine board;
    const test_volume volume;
    test_initrd_source source(noise(9000));
    // The first LoadFile call asks for the size, the second for the contents. Shrinking the source
    // in between delivers 1 byte after 9000 were announced, so pages for 9000 bytes, three of
    // them, must go back and not just the one that was filled.
    board.firmware.before["LoadFile"] = [&, size = delivered] {
      if (board.firmware.count("LoadFile") == 2) source.contents.resize(size);
    };
    // The missing file is opened after the RAM disk was published, which makes this the moment to
    // check the table and, in the last case, to have its removal refused.
    board.firmware.before["Open"] = [&, refuse = refused] {
      EXPECT_NE(board.firmware.table(initrd_table), nullptr);
      if (refuse) board.firmware.fail("InstallConfigurationTable");
    };
    EXPECT_EQ(board.boot("dtb=missing"), EFI_LOAD_ERROR);
    EXPECT_EQ(board.firmware.table(initrd_table) != nullptr, refused);
  }
}

TEST_F(Boot, AFailureLeavesARamDiskTableThatIsNotOurs) {
  const test_volume volume;
  // This table was there before the stub ran, and the stub has loaded no RAM disk of its own that
  // it could take back.
  firmware.set_table(initrd_table, firmware.own_memory(bytes(8)));
  EXPECT_EQ(boot("dtb=missing"), EFI_LOAD_ERROR);
  EXPECT_NE(firmware.table(initrd_table), nullptr);
}

TEST_F(Boot, AWrongSystemTableIsNotUsedAtAll) {
  // Flips a bit in the top byte of the 64-bit signature, so a comparison of the lower 32 bits
  // alone would miss it.
  firmware.system.Hdr.Signature ^= uint64_t{1} << 56;
  EXPECT_EQ(boot(""), EFI_INVALID_PARAMETER);
  EXPECT_THAT(firmware.calls, testing::IsEmpty());
}

TEST(BootFailure, EachStepSaysWhatFailed) {
  // The injected error is EFI_DEVICE_ERROR in each row; status is what boot() is expected to
  // return. EFI_SUCCESS marks steps that report an error and carry on. The value of nth counts
  // calls of that service from the start of the boot, so a new allocation early in the stub shifts
  // the rows after it.
  const struct {
    const char* service;
    size_t nth;
    EFI_STATUS status;
    std::vector<std::string> messages;
  } cases[] = {
      {"HandleProtocol", 1, EFI_DEVICE_ERROR, {"Failed to get loaded image protocol"}},
      {"AllocatePool", 1, EFI_OUT_OF_RESOURCES, {"getting command line via LOADED_IMAGE_PROTOCOL"}},
      {"AllocatePool", 2, EFI_DEVICE_ERROR, {"Failed to parse options"}},
      {"AllocatePages",
       1,
       EFI_NOT_FOUND,
       {"Unable to allocate memory for uncompressed kernel.", "Failed to relocate kernel"}},
      {"AllocatePool", 4, EFI_DEVICE_ERROR, {"allocate_pool() failed"}},
      {"InstallConfigurationTable", 1, EFI_DEVICE_ERROR, {"install_configuration_table() failed"}},
      {"AllocatePool", 5, EFI_SUCCESS, {"Failed to allocate memreserve entry!"}},
      {"InstallConfigurationTable", 2, EFI_SUCCESS, {"Failed to install memreserve config table!"}},
      {"AllocatePool", 6, EFI_DEVICE_ERROR, {"Unable to retrieve UEFI memory map.", gave_up}},
      {"AllocatePages",
       2,
       EFI_LOAD_ERROR,
       {"Unable to allocate memory for new device tree.", gave_up}},
      {"ExitBootServices", 1, EFI_LOAD_ERROR, {"Exit boot services failed.", gave_up}},
  };
  for (const auto& [service, nth, status, messages] : cases) {
    machine board;
    // With a tree from the firmware no empty one has to be made, so the numbered calls are those
    // of the usual path.
    board.firmware.set_table(tree_table, board.firmware.own_memory(tree_named("board")));
    board.firmware.fail(service, EFI_DEVICE_ERROR, nth);
    EXPECT_EQ(board.boot("quiet"), status) << service << " " << nth;
    EXPECT_EQ(board.firmware.console(), errors(messages));
  }
}

// A machine with every service that the stub can use.
struct full_machine : machine {
  test_volume own_volume;
  // Reached through the device path Vol(1) on the command line, not through the volume that the
  // stub came from.
  test_volume other_volume{1};
  test_path_from_text converter;
  test_generator generator;
  test_tpm tpm;
  test_display display{{graphics_mode(640, 480), graphics_mode(800, 600)}};
  test_pci_function bridge{0, 0x0604, 4};
  test_pci_function network{1, 0x0200, 4};
  // Empty on machines that offer no RAM disk; the stub then falls back on the initrd= files.
  std::optional<test_initrd_source> initrd;

  explicit full_machine(bool offers_initrd) {
    const EFI_GUID seed = guid("1CE1E5BC-7CEB-42F2-81E5-8AADF180F57B");
    if (offers_initrd) initrd.emplace(noise(5000));
    // The file a fills its page exactly, so appending b forces a second allocation and a move.
    // That adds more calls which can fail.
    own_volume.files = {{u"t", tree_named("file")}, {u"a", noise(4096)}};
    other_volume.files = {{u"b", noise(10)}};
    tpm.set_log(1, {bytes(32)});
    firmware.variables = {{u"RandomSeed", {seed, noise(16)}},
                          {u"SecureBoot", {global_variable, {0}}}};
    // A seed left by an earlier stage: a 32-bit length of 2, then the two bytes. It is a pool of
    // the firmware's, so its release is on the books as well.
    firmware.set_table(seed, firmware.new_pool({2, 0, 0, 0, 'a', 'b'}));
    firmware.set_table(tree_table, firmware.own_memory(tree_named("board")));
    // The first exit is refused, so the second round of map and exit is also among the calls to be
    // broken.
    firmware.stale_exits = 1;
  }
};

// The firmware's books do most of the checking.
TEST(BootFailure, WhicheverCallFailsTheStubHandsOverOrReturnsClean) {
  const std::string common =
      "dtb=t initrd=a initrd=Vol(1)/b efi=disable_early_pci_dma video=efifb:";
  // The two lines cover different branches: a RAM disk from the firmware with a virtual map, and
  // files from the command line with novamap and a mode list that waits for a key.
  for (const auto& [offers_initrd, options] :
       {std::pair{true, common + "auto"}, {false, common + "list efi=novamap"}}) {
    std::vector<std::string> calls;
    {
      full_machine board(offers_initrd);
      ASSERT_EQ(board.boot(options), EFI_SUCCESS);
      EXPECT_THAT(board.firmware.console(), Not(HasSubstr("ERROR")));
      EXPECT_EQ(board.firmware.system.NumberOfTableEntries, 8U);
      EXPECT_EQ(board.firmware.count("GetRNG"), 1U);
      calls = board.firmware.calls;
    }
    // Guards against a test that passes without having taken the branch it is meant for.
    EXPECT_THAT(calls, Contains(offers_initrd ? "LoadFile" : "WaitForEvent"));

    // The stub reacts differently to some statuses, for example taking "not found" as an absent
    // service, so one kind of error would not reach every branch.
    for (EFI_STATUS error : {EFI_DEVICE_ERROR, EFI_NOT_FOUND, EFI_UNSUPPORTED}) {
      // Up to the broken call the boot repeats the recorded one, so the index names the right
      // service; afterwards it may take another path. The list counts from 0 and fail() from 1.
      for (size_t call = 0; call < calls.size(); ++call) {
        SCOPED_TRACE("call " + std::to_string(call) + ", " + calls[call] + ", " + hex(error));
        full_machine board(offers_initrd);
        board.firmware.fail("", error, call + 1);
        // Either outcome is accepted, but no mixture: a kernel that is entered gets a complete
        // /chosen, and a failed boot leaves an error and neither of the two tables.
        if (board.boot(options) == EFI_SUCCESS) {
          EXPECT_EQ(board.node("/chosen"), board.expected_chosen(options));
        } else {
          EXPECT_THAT(board.firmware.console(), HasSubstr("ERROR"));
          EXPECT_EQ(board.firmware.table(framebuffer_table), nullptr);
          EXPECT_EQ(board.firmware.table(initrd_table), nullptr);
        }
      }
    }
  }
}

}  // namespace
