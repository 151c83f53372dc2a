// scripts/build-image and the build's own checks, in a copy of the source tree.

#include <gmock/gmock.h>

#include <algorithm>

#include "freestanding/byte_order.h"
#include "tests/support/packed_image.h"
#include "tests/support/paths.h"

namespace {

using testing::ContainsRegex;
using testing::HasSubstr;

struct Build : testing::Test {
  scratch_directory scratch;
  fs::path checkout = scratch / "another checkout";
  fs::path kernel = scratch / "a kernel; $odd ";
  fs::path output = scratch / "it's out ";

  void SetUp() override {
    fs::create_directory(checkout);
    for (const char* entry : {"CMakeLists.txt", "CMakePresets.json", "cmake", "cpu", "decompressor",
                              "demo", "efi_stub", "freestanding", "image", "scripts"}) {
      fs::copy(source_dir / entry, checkout / entry, fs::copy_options::recursive);
    }
    configure({"-DQUARN_LIBFDT_DIR=" + libfdt_dir.string(),
               "-DQUARN_XZ_EMBEDDED_DIR=" + xz_embedded_dir.string()});
    write_file(kernel, demo_kernel());
  }

  void configure(const command& settings) const {
    output_of(command{"cmake", "--preset", "image"} + settings, checkout);
  }

  [[nodiscard]] child_process::result build_image(const fs::path& from) const {
    return run({"env", "XZ_OPT=-0", "XZ_DEFAULTS=--block-size=4096",
                checkout / "scripts/build-image", from, output.filename()},
               scratch.path());
  }
};

TEST_F(Build, TheBytesDependOnlyOnTheKernelAndTheSetting) {
  ASSERT_EQ(build_image(kernel).status, 0);
  EXPECT_TRUE(read_file(output) == demo_image().file);

  // The same name, size and date.
  const fs::file_time_type date = fs::last_write_time(kernel);
  const bytes other = noise(demo_kernel().size());
  fs::last_write_time(write_file(kernel, other), date);
  ASSERT_EQ(build_image(kernel.filename()).status, 0);
  bytes expected = pack(other).file;
  EXPECT_TRUE(read_file(output) == expected);

  configure({"-DQUARN_LOADER_SIZE_WORD=0x38EBC"});
  ASSERT_EQ(build_image(kernel).status, 0);
  store_le32(expected, read_le32(&expected[0x38]) + 12, 0x38EBC);
  EXPECT_TRUE(read_file(output) == expected);
}

TEST_F(Build, AKernelThatCannotBePackedGetsOneLine) {
  write_file(output, to_bytes("the last image"));
  const std::pair<fs::path, const char*> cases[] = {{scratch / "missing", "no such file"},
                                                    {write_file(scratch / "empty", {}), "is empty"},
                                                    {checkout, "not a regular file"},
                                                    {output, "would replace the kernel"}};
  for (const auto& [file, reason] : cases) {
    const auto [status, text] = build_image(file);
    EXPECT_NE(status, 0);
    EXPECT_THAT(text, HasSubstr(reason));
    EXPECT_EQ(std::ranges::count(text, '\n'), 1);
    EXPECT_EQ(read_text(output), "the last image");
  }
}

TEST_F(Build, WarnsOfAKernelTooLargeForUefi) {
  for (const auto& [size, warns] : {std::pair{0x1FF'B000U, false}, {0x1FF'B001U, true}}) {
    fs::resize_file(kernel, size);
    const auto [status, text] = build_image(kernel);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(text.find("starts only from a boot loader") != std::string::npos, warns) << text;
  }
}

TEST_F(Build, RefusesAWrongImageAndKeepsTheLastOne) {
  const char* const console = "decompressor/console.cpp";
  const char* const empty_body = "character) {}";
  const struct {
    const char *file, *original, *replacement, *complaint;
  } faults[] = {
      {console, empty_body,
       "character) { static volatile char last; last = character; (void)last; }",
       "zero-initialised data is used before the fix-up .* in \\.early"},
      {console, empty_body,
       "character) { static const char* volatile text = \"x\"; text = text + character; }",
       "an absolute address .* in \\.data"},
      {console, empty_body,
       "character) { void xz_crc32_init() asm(\"xz_crc32_init\"); xz_crc32_init(); }",
       "code that needs the global offset table is called before the fix-up"},
      {console, empty_body, "character) { void stub() asm(\"read_cpsr\"); stub(); }",
       "the boot loader path calls the EFI stub"},
      {"efi_stub/uefi/rng.h", "constexpr EFI_GUID", "inline constexpr EFI_GUID",
       "the global offset table is used before the fix-up .* in \\.efi_stub"},
      {"decompressor/hand_off.S", "adr     r0, hyp_return_vectors", "ldr r0, =hyp_return_vectors",
       "an absolute address .* in \\.start"},
      {"decompressor/hand_off.S", "HYP_VECTORS_ALIGNMENT", "HYP_VECTORS_ALIGNMENT; nop",
       "vector table is not aligned"},
      {"decompressor/hyp_stub.S", "HYP_VECTORS_ALIGNMENT", "HYP_VECTORS_ALIGNMENT; nop",
       "vector table is not aligned"},
      {"decompressor/cache_off.S", "routine mmu_v7_cache_off", ".text; routine mmu_v7_cache_off",
       "a cache routine is out of order"},
      {"decompressor/cache_off.S", "routine mmu_v7_cache_off",
       ".section .start.cache_on; routine mmu_v7_cache_off", "a cache routine is out of order"},
      {"decompressor/hand_off.S", "mov     pc, kernel", ".arch armv4t; bx kernel",
       "BX, which ARMv4 lacks"},
      {"freestanding/CMakeLists.txt", "(freestanding)", "(freestanding ARCH armv5t)",
       "not compiled for ARMv4"},
      {console, empty_body,
       "character) { [[gnu::section(\".odd\")]] static volatile char c; c = character; (void)c; }",
       "orphan section"},
      {"decompressor/cache_off.S", ".start.cache_off", ".start.hyp_stub", "out of order"},
      {"decompressor/cache_off.S", "routine mpu_v4_cache_off",
       ".space 0x300; routine mpu_v4_cache_off", "too far past continue_in_place"},
  };
  write_file(output, to_bytes("the last image"));
  for (const auto& [file, original, replacement, complaint] : faults) {
    SCOPED_TRACE(replacement);
    const std::string good = read_text(checkout / file);
    std::string bad = good;
    write_file(checkout / file,
               to_bytes(bad.replace(bad.find(original), strlen(original), replacement)));

    const auto [status, text] = build_image(kernel);
    EXPECT_NE(status, 0);
    EXPECT_THAT(text, ContainsRegex(complaint));
    EXPECT_EQ(read_text(output), "the last image");
    write_file(checkout / file, to_bytes(good));
  }
}

}  // namespace
