/*
 * Checks the code that takes and returns memory: reading the map, allocating below a limit or at
 * the lowest fitting address, reserving the kernel's window, and copying and protecting an image.
 * Tests shape the firmware's memory map and then compare the addresses handed out with the calls
 * the firmware saw. The firmware also keeps account of pages, so a test either frees what it took
 * or announces it in kept_pages.
 */
#include "efi_stub/memory/pages.h"

#include "efi_stub/firmware.h"
#include "efi_stub/memory/image_pages.h"
#include "efi_stub/memory/kernel_window.h"
#include "efi_stub/memory/memory_map.h"
#include "tests/support/test_devices.h"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

constexpr uint32_t ram = test_firmware::ram;

EFI_MEMORY_DESCRIPTOR free_range(uint64_t start, uint64_t pages, uint64_t attribute = 0) {
  return {EfiConventionalMemory, start, 0, pages, attribute};
}

using MemoryMap = OnFirmware;

TEST_F(MemoryMap, HasRoomForThirtyTwoMoreDescriptorsAndNoMore) {
  const EFI_GUID table = guid("800F683F-D08B-423A-A293-965C3C6FE2B4");
  size_t growth = 33;
  // Runs between the probe for the size and the actual reading, as if the allocation itself had
  // split regions of the map.
  firmware.before["AllocatePool"] = [&] {
    firmware.map.resize(firmware.map.size() + growth, free_range(0, 1));
  };
  boot_memory_map* map = nullptr;
  EXPECT_EQ(get_boot_memory_map(map, true), EFI_BUFFER_TOO_SMALL);
  // A failed reading must leave neither a table nor a pointer to the record.
  EXPECT_EQ(firmware.table(table), nullptr);
  EXPECT_EQ(map, nullptr);

  growth = 32;
  ASSERT_EQ(get_boot_memory_map(map, true), EFI_SUCCESS);
  EXPECT_EQ(firmware.table(table), map);
  EXPECT_EQ(firmware.pools.at(map).type, EfiACPIReclaimMemory);
  EXPECT_EQ(map->map_size, firmware.map.size() * 48);
  EXPECT_EQ(map->map_key, firmware.map_key);
}

TEST_F(MemoryMap, AProbeThatMakesNoSenseAllocatesNothing) {
  boot_memory_map* map = nullptr;
  // Asking for the size with no buffer ought to report "too small", so a success makes no sense.
  firmware.fail("GetMemoryMap", EFI_SUCCESS);
  EXPECT_EQ(get_boot_memory_map(map, false), EFI_LOAD_ERROR);

  firmware.descriptor_size = 0x800'0000;  // 32 of them come to exactly 4 GiB
  EXPECT_EQ(get_boot_memory_map(map, false), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(firmware.count("AllocatePool"), 0U);
}

using Pages = OnFirmware;

TEST_F(Pages, StayAtOrBelowTheirLimit) {
  uint32_t address = 0;
  ASSERT_EQ(alloc_pages_below(4097, address, ram + 0x5000), EFI_SUCCESS);
  // 4097 bytes need two pages. The byte at the limit, 0x40005000, may be used, but the page that
  // starts there runs past it, so the firmware is asked to stay below 0x40004FFF.
  EXPECT_THAT(firmware.allocated_pages(), ElementsAre("0x40003000-0x40005000"));
  free_page_range(4097, address);
  free_page_range(0, address);

  address = 1;
  // Page 0 ends at 0xFFF, so nothing fits and the firmware is not asked. The next size rounds up
  // to a full 4 GiB, which must not wrap to zero pages.
  EXPECT_NE(alloc_pages_below(1, address, 0xFFE), EFI_SUCCESS);
  EXPECT_NE(alloc_pages_below(0xFFFF'F001, address, UINT32_MAX), EFI_SUCCESS);
  EXPECT_EQ(address, 1U);
  EXPECT_THAT(firmware.page_limits, ElementsAre(0x4000'4FFF, UINT32_MAX));
  EXPECT_EQ(firmware.count("FreePages"), 1U);
}

TEST(LowestPages, AreInTheFirstRangeOfTheMapThatServes) {
  // Not a page boundary, so it cannot be mistaken for an address that was found.
  constexpr uint32_t nothing = 1;
  const struct {
    std::vector<EFI_MEMORY_DESCRIPTOR> map;
    uint32_t size, alignment, lowest, address;
  } cases[] = {
      {{free_range(0, 1)}, 1, 0, 0, 0},
      {{free_range(0x9000, 2), free_range(0x1000, 2)}, 0x2000, 2048, 0, 0x9000},
      {{free_range(0x1000, 1), free_range(0x9000, 2)}, 0x1001, 1, 0, 0x9000},
      {{free_range(0x1000, 32)}, 1, 1, 0x2001, 0x3000},
      {{free_range(0x1000, 15), free_range(0x11000, 16)}, 1, 0x10000, 0, 0x20000},
      {{free_range(0x1000, 1, 0x100000), {EfiRuntimeServicesData, 0x2000, 0, 1, 0}},
       1,
       0,
       0,
       nothing},
      {{free_range(0xFFFF'E000, 8)}, 0x2000, 0, 0, 0xFFFF'E000},
      {{free_range(0xFFFF'E000, 8), free_range(0x1'0001'0000, 8)}, 0x2001, 0, 0, nothing},
      {{free_range(0, 1)}, 0xFFFF'F001, 0, 0, nothing},
  };
  for (const auto& [map, size, alignment, lowest, expected] : cases) {
    test_firmware firmware;
    firmware.map = map;
    uint32_t address = nothing;
    const EFI_STATUS status = allocate_lowest_pages_above(size, alignment, address, lowest);
    EXPECT_EQ(status, expected == nothing ? EFI_NOT_FOUND : EFI_SUCCESS);
    EXPECT_EQ(address, expected);
    if (status == EFI_SUCCESS) free_page_range(size, address);
  }
}

TEST_F(Pages, TheSearchOutlastsARefusalAndADescriptorSizeOfZero) {
  firmware.map = {free_range(0x1000, 1), free_range(0x9000, 1)};
  // A range can be refused although the map calls it free; the search then moves on to the next
  // one.
  firmware.fail("AllocatePages");
  uint32_t address = 0;
  EXPECT_EQ(allocate_lowest_pages_above(1, 0, address, 0), EFI_SUCCESS);
  EXPECT_EQ(address, 0x9000U);
  firmware.kept_pages = 1;

  firmware.descriptor_size = 0;
  EXPECT_EQ(allocate_lowest_pages_above(1, 0, address, 0), EFI_NOT_FOUND);
}

TEST(KernelWindow, SitsOnATwoMiBBaseAndReturnsTheRest) {
  const struct {
    uint32_t lowest_free, kernel;
    const char* console;
  } cases[] = {
      {0x8000'0000, 0x8000'8000, ""},
      {0x8000'3000, 0x8000'8000, ""},
      {0x8000'4000, 0x8020'8000,
       "EFI stub: Free memory starts at 0x80004000, setting kernel_base to 0x80200000\n"},
      {0xFDE0'0000, 0xFDE0'8000, ""},
  };
  for (const auto& [lowest_free, kernel, console] : cases) {
    test_firmware firmware;
    // The first range is one page short of the 0x2200 that the search asks for, so it is passed
    // over. Its pages beyond the 0x2000 of the window must be given back.
    firmware.map = {free_range(0x1000, 0x21FF), free_range(lowest_free, 0x2200)};
    kernel_placement placement = {};
    ASSERT_EQ(reserve_kernel_memory(placement), EFI_SUCCESS);
    EXPECT_EQ(placement.image_addr, kernel);
    EXPECT_THAT(firmware.allocated_pages(),
                ElementsAre(hex(kernel - 0x5000) + "-" + hex(kernel + 0x1FF'B000)));
    EXPECT_EQ(firmware.console(), console);
    free_page_range(placement.image_size, placement.image_addr);
    free_page_range(placement.reserve_size, placement.reserve_addr);
  }
}

TEST(KernelWindow, IsNotReservedForAKernelThatWouldOverflowIt) {
  test_firmware firmware;
  kernel_placement placement = {};
  // The window's 0x2000000 bytes less the 0x5000 in front of the kernel leave 0x1FFB000; this is
  // one byte more.
  test_firmware::set_kernel_size(0x1FF'B001);
  EXPECT_EQ(reserve_kernel_memory(placement), EFI_OUT_OF_RESOURCES);
  EXPECT_THAT(firmware.allocated_pages(), IsEmpty());
  EXPECT_EQ(firmware.console(),
            "EFI stub: ERROR: Unable to allocate memory for uncompressed kernel.\n");

  test_firmware::set_kernel_size(0x1FF'B000);
  EXPECT_EQ(reserve_kernel_memory(placement), EFI_SUCCESS);
  firmware.kept_pages = 0x2000;
}

using ImagePages = OnFirmware;

TEST_F(ImagePages, ACopyGoesToItsPreferredAddressOrElseTheLowestThatFits) {
  const bytes image = noise(5000);
  const uint32_t original = address_of(firmware.own_memory(image));
  uint32_t address = original;
  EXPECT_EQ(copy_image_to_new_pages(nullptr, 1, 1, ram, 0, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(copy_image_to_new_pages(&address, 0, 1, ram, 0, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(copy_image_to_new_pages(&address, 5000, 4999, ram, 0, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(copy_image_to_new_pages(&address, 5000, 5000, 0, 0, 0x5000'0000), EFI_NOT_FOUND);
  EXPECT_EQ(firmware.console(), "EFI stub: ERROR: Failed to allocate usable memory for kernel.\n");
  EXPECT_EQ(address, original);

  // The first copy gets the preferred address. That is then occupied, so the second, made from the
  // first copy, goes to the lowest free multiple of 64 KiB.
  for (uint32_t expected : {ram + 0x1000, ram + 0x10000}) {
    EXPECT_EQ(copy_image_to_new_pages(&address, 5000, 0x3000, ram + 0x1000, 0x10000, 0),
              EFI_SUCCESS);
    EXPECT_EQ(address, expected);
    EXPECT_EQ(bytes_at(pointer_to(address), image.size()), image);
  }
  // Two copies of three pages each remain.
  firmware.kept_pages = 6;
}

TEST(ImageProtection, LeavesCodeReadOnlyAndDataNotExecutable) {
  const std::string read_only = "Set 0x00020000 on 0x40000000+0x00001000";
  // 0x20000 is read-only and 0x4000 is no-execute. If memory starts out as no-execute, only the
  // code needs that bit cleared and the data is left alone. The "-" matches no service, so nothing
  // fails. A failed change ends the work with a warning, and a missing protocol ends it silently.
  const struct {
    uint64_t attributes;
    const char* failing;
    size_t nth;
    std::vector<std::string> changes;
    std::string warning;
  } cases[] = {
      {0, "-", 1, {read_only, "Set 0x00004000 on 0x40001000+0x00002000"}, ""},
      {0x4000, "-", 1, {read_only, "Clear 0x00004000 on 0x40000000+0x00001000"}, ""},
      {0, "LocateProtocol", 1, {}, ""},
      {0, "GetMemoryAttributes", 1, {}, "retrieve memory attributes for image region: 0x80000007"},
      {0x4000, "SetMemoryAttributes", 1, {}, "remap code region read-only"},
      {0x4000, "ClearMemoryAttributes", 1, {read_only}, "remap code region executable"},
      {0, "SetMemoryAttributes", 2, {read_only}, "remap data region non-executable"},
  };
  for (const auto& [attributes, failing, nth, changes, warning] : cases) {
    test_firmware firmware;
    test_memory_attributes memory(attributes);
    firmware.fail(failing, EFI_DEVICE_ERROR, nth);
    set_image_memory_protection(ram, 0x3000, 0x1000);
    EXPECT_EQ(memory.changes, changes);
    EXPECT_EQ(firmware.console(),
              warning.empty() ? "" : "EFI stub: WARNING: Failed to " + warning + "\n");
  }
}

}  // namespace
