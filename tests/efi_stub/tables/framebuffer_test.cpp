/*
 * Checks the framebuffer record that the stub leaves for the kernel and the choice of graphics
 * mode behind it. set_up() takes a request through parsing, handle probing and setup, and returns
 * the published bytes, while the simulated displays keep the mode that was set. The first tests
 * cover the record's layout and the choice among several outputs, the later ones the request
 * syntax, its errors and the mode list. At least one display has to exist before set_up() is
 * called.
 */
#include "efi_stub/tables/framebuffer.h"

#include "efi_stub/firmware.h"
#include "efi_stub/text/graphics_request.h"
#include "efi_stub/text/options.h"
#include "freestanding/byte_order.h"
#include "tests/support/test_devices.h"

namespace {

using testing::EndsWith;

constexpr int32_t rgb = 0;
constexpr int32_t bgr = 1;
constexpr int32_t bit_mask = 2;
constexpr int32_t blt_only = 3;
constexpr EFI_PIXEL_BITMASK masks_565 = {0xF800, 0x07E0, 0x001F, 0};

// The record as the kernel finds it; nothing if no output serves.
bytes set_up(const char* request = "") {
  // The request is parsed even when empty, which replaces what an earlier call in the same test
  // asked for.
  parse_graphics_option(request);
  uint32_t size = 0;
  // Without a buffer the probe only reports the size needed, and setup_graphics_output() relies on
  // that size.
  EXPECT_EQ(probe_handles(EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, size), EFI_BUFFER_TOO_SMALL);
  framebuffer_record* record = platform_create_framebuffer_table();
  const EFI_STATUS status = setup_graphics_output(*record, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, size);
  // The bytes have to be fetched here, because the table is dropped before the function returns.
  const bytes published =
      test_firmware::current().published(guid("E03FC20A-85DC-406E-B90E-4AB502371D95"));
  EXPECT_EQ(test_firmware::current().pools.at(record).type, EfiACPIReclaimMemory);
  drop_framebuffer_table(record);
  return status == EFI_NOT_FOUND ? bytes() : published;
}

uint16_t width_in(const bytes& record) {
  // 0x12 is 18: the 15 leading zeros and the 3-byte field before the width.
  return read_le16(&record.at(0x12));
}

TEST(Framebuffer, TheRecordDescribesEachPixelFormat) {
  const struct {
    int32_t format;
    EFI_PIXEL_BITMASK masks;
    uint64_t base;
    uint32_t depth;
    bytes sizes_and_positions;
  } cases[] = {
      {bgr, masks_565, 0xC000'0000, 32, {8, 16, 8, 8, 8, 0, 8, 24}},
      {rgb, {}, 0x12'3456'7000, 32, {8, 0, 8, 8, 8, 16, 8, 24}},
      {bit_mask, masks_565, 0x1000, 16, {5, 11, 6, 5, 5, 0, 0, 0}},
      {bit_mask, {0x8100'0000, 0x00F0, 0x000F, 0xFF00}, 0x1000, 24, {8, 24, 4, 4, 4, 0, 8, 8}},
  };
  // Masks count only for `bit_mask`, so the ones given with `bgr` must have no effect. The depth
  // is the sum of the mask widths: 5 + 6 + 5 = 16, and 8 + 4 + 4 + 8 = 24 in the last case, even
  // though its highest bit is 31. A width runs from the lowest set bit to the highest, so
  // 0x8100'0000 gives 8 bits at position 24 despite its gap.
  for (const auto& [format, masks, base, depth, sizes_and_positions] : cases) {
    const test_firmware firmware;
    test_display display({graphics_mode(1920, 1080, format, masks)});
    display.state.FrameBufferBase = base;

    // A scan line is 8 pixels longer than the visible 1920, so a length computed from the width
    // would be noticed. At 32 bits it is 1928 * 4 = 7712 bytes.
    const uint32_t line_length = 1928 * depth / 8;
    bytes expected(15, 0);
    for (const auto& [value, size] : {std::pair<uint64_t, size_t>{0x70, 3},
                                      {1920, 2},
                                      {1080, 2},
                                      {depth, 2},
                                      {base, 4},
                                      {line_length * 1080, 8},
                                      {line_length, 2}}) {
      append_le(expected, value, size);
    }
    append(expected, sizes_and_positions);
    // The base is split: its low 32 bits went in above, and the upper half is the last word here.
    // For 0x12'3456'7000 that word is 0x12 and the one before it is 3, while a base below 4 GiB
    // gives 1 and 0.
    for (uint64_t word : {0UL, 1UL, base >> 32 != 0 ? 3UL : 1UL, base >> 32}) {
      append_le(expected, word, 4);
    }
    expected.resize(64);
    EXPECT_EQ(set_up(), expected);
  }
}

TEST(Framebuffer, TheConsolesOutputComesBeforeTheFirstUsableOne) {
  const test_firmware firmware;
  // The console's display is in a mode without a linear framebuffer. Its second mode doesn't help,
  // because without a request only the current mode counts.
  const test_display unusable({graphics_mode(100, 1, blt_only), graphics_mode(101, 1)}, true);
  EXPECT_EQ(set_up(), bytes());
  const test_display first({graphics_mode(200, 1)});
  const test_display second({graphics_mode(300, 1)});
  // The displays add up within this test: an unusable console gives way to the first usable
  // output, and a usable console then beats both.
  EXPECT_EQ(width_in(set_up()), 200);
  const test_display console({graphics_mode(400, 1)}, true);
  EXPECT_EQ(width_in(set_up()), 400);
}

// The position in this list is the mode number that the tests below expect. Modes 3, 4 and 5 have
// the same area, and 2 and 6 have no usable pixel format.
const std::vector<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION> modes = {
    graphics_mode(800, 600, bgr),        graphics_mode(800, 600, rgb),
    graphics_mode(4096, 2160, blt_only), graphics_mode(1024, 768, bit_mask, masks_565),
    graphics_mode(1024, 768, bgr),       graphics_mode(768, 1024, rgb),
    graphics_mode(640, 480, 7)};

TEST(GraphicsMode, TheRequestPicksAModeOrSaysWhyNot) {
  const struct {
    const char *request, *failing;
    uint32_t mode;
    std::string error;
  } cases[] = {
      {"", "-", 0, ""},
      {"mode=0", "QueryMode", 0, ""},
      {"mode=3", "-", 3, ""},
      {"mode=7", "-", 0, "Requested mode is invalid"},
      {"mode=3", "QueryMode", 0, "Couldn't get mode information"},
      {"mode=2", "-", 0, "Invalid PixelFormat"},
      {"mode=3", "SetMode", 0, "Failed to set requested mode"},
      {"800x600", "SetMode", 0, ""},
      {"800x600-rgb", "-", 1, ""},
      {"1024x768", "-", 3, ""},
      {"1024x768-16", "QueryMode", 3, ""},
      {"1024x768-32", "-", 4, ""},
      {"1024x600", "-", 0, "Couldn't find requested mode"},
      {"1024x768-rgb", "-", 0, "Couldn't find requested mode"},
      {"4096x2160", "-", 0, "Couldn't find requested mode"},
      {"auto", "-", 4, ""},  // the largest usable area, then the depth, then the lowest number
  };
  // The service "-" matches nothing, so no call fails. A request for the mode already set needs
  // neither QueryMode nor SetMode, which is why those failures go unnoticed with "mode=0" and
  // "800x600". A search passes over a mode that can't be queried, whereas "mode=3" reports it.
  // After an error mode 0 stays.
  for (const auto& [request, failing, mode, error] : cases) {
    SCOPED_TRACE(request);
    test_firmware firmware;
    test_display display(modes);
    firmware.fail(failing);
    EXPECT_EQ(width_in(set_up(request)), modes[mode].HorizontalResolution);
    // Modes 3 and 4 share a width, so the record alone could not tell them apart.
    EXPECT_EQ(display.state.Mode, mode);
    EXPECT_EQ(firmware.console(), error.empty() ? "" : "EFI stub: ERROR: " + error + "\n");
  }
}

TEST(GraphicsMode, AutoPutsAreaBeforeDepthAndKeepsTheCurrentModeOnATie) {
  // 1024x768 at 16 bits beats 800x600 at 32, as 786,432 pixels are more than 480,000. In the
  // second pair area and depth are equal, and the current mode 1 wins over the lower number.
  for (const auto& [first, chosen] : {std::pair{modes[3], 0U}, {modes[0], 1U}}) {
    const test_firmware firmware;
    test_display display({first, modes[1]});
    display.SetMode(&display, 1);
    set_up("auto");
    EXPECT_EQ(display.state.Mode, chosen);
  }
}

TEST(GraphicsMode, TheListIsShownEvenWhenQuietAndWaitsTenSeconds) {
  test_firmware firmware;
  test_display display(modes);
  log_level = 4;
  // The fifth query is for mode 4, which is therefore absent from the list instead of ending it.
  firmware.fail("QueryMode", EFI_DEVICE_ERROR, 5);
  set_up("list");
  EXPECT_EQ(firmware.console(),
            "Available graphics modes are 0-6\n"
            "  * = current mode\n"
            "  - = unusable mode\n"
            "Mode   0 * : Resolution 800x600-bgr\n"
            "Mode   1   : Resolution 800x600-rgb\n"
            "Mode   2  -: Resolution 4096x2160-blt\n"
            "Mode   3   : Resolution 1024x768-16\n"
            "Mode   5   : Resolution 768x1024-rgb\n"
            "Mode   6  -: Resolution 640x480-xxx\n"
            "\nPress any key to continue (or wait 10 seconds)\n");
  // Timers count in units of 100 ns, so this is ten seconds.
  EXPECT_EQ(firmware.timer, 100'000'000U);

  firmware.key_pressed = true;
  set_up("list");
  // The key has to be consumed, or it would be left for whatever reads the keyboard next.
  EXPECT_FALSE(firmware.key_pressed);
  EXPECT_EQ(firmware.stalled, 0U);

  // Without a console input there is no key to wait for, and the delay becomes a plain stall,
  // counted in microseconds.
  firmware.system.ConIn = nullptr;
  set_up("list");
  EXPECT_THAT(firmware.console(),
              EndsWith("ERROR: Unable to read key, continuing in 10 seconds\n"));
  EXPECT_EQ(firmware.stalled, 10'000'000U);
  EXPECT_EQ(firmware.count("SetMode"), 0U);
}

}  // namespace
