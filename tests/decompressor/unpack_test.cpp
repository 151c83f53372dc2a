// The heap, the CRC and the decoder's driver, on the host and so under the sanitizers.

#include <gtest/gtest.h>
#include <xz.h>

#include "decompressor/boot_heap.h"
#include "decompressor/payload_decompress.h"
#include "tests/support/packed_image.h"

namespace {

// Puts the boot heap on a host buffer. Its state is global, so give must run before the first
// allocation of a test. start is initialised from memory and has to stay declared after it.
struct BootHeap : testing::Test {
  bytes memory = bytes(0x10000);
  uintptr_t start = reinterpret_cast<uintptr_t>(memory.data());

  // Both arguments are offsets into the buffer, so size marks the heap's end and is not counted
  // from the first argument. The zero cursor makes the next allocation begin at boot_heap_start.
  void give(uintptr_t from, uintptr_t size) const {
    boot_heap_start = start + from;
    boot_heap_end = start + size;
    boot_heap_cursor = 0;
    boot_heap_live = 0;
  }

  // The block's offset, or -1.
  [[nodiscard]] intptr_t take(int32_t size) const {
    const auto* block = static_cast<uint8_t*>(boot_heap_alloc(size));
    return block != nullptr ? block - memory.data() : -1;
  }
};

// Blocks are aligned to 8, so a heap starting at offset 1 begins handing out at 8. The empty block
// takes no room and the next one shares its offset, 16, yet it still has to be released. Releases
// are merely counted, which is why nullptr serves; the refused request does not count.
TEST_F(BootHeap, HandsOutAlignedBlocksAndStartsOverWhenAllAreBack) {
  give(1, 64);
  EXPECT_EQ(take(-1), -1);
  EXPECT_EQ(take(3), 8);
  EXPECT_EQ(take(0), 16);
  boot_heap_release(nullptr);
  EXPECT_EQ(take(1), 16);
  boot_heap_release(nullptr);
  boot_heap_release(nullptr);
  EXPECT_EQ(take(1), 8);
}

TEST_F(BootHeap, ABlockMustEndBelowTheEndAndARefusalLasts) {
  give(0, 64);
  EXPECT_EQ(take(63), 0);
  boot_heap_release(nullptr);

  EXPECT_EQ(take(8), 0);
  // From offset 8 this block would end at 64, the heap's end itself, and is refused. The single
  // byte after it would fit but is refused too, until the last live block is released.
  EXPECT_EQ(take(56), -1);
  EXPECT_EQ(take(1), -1);
  boot_heap_release(nullptr);
  EXPECT_EQ(take(1), 0);

  // An end of zero means no limit, so a block far larger than the 64 bytes before is granted.
  boot_heap_end = 0;
  EXPECT_EQ(take(0x1000), 8);
}

TEST(Crc32, GivesTheCheckValueAtEveryAlignmentAndInPieces) {
  // Builds the lookup table, so it must come before the first checksum.
  xz_crc32_init();
  for (size_t offset = 0; offset < 4; ++offset) {
    const bytes buffer = to_bytes(std::string(offset, ' ') + "123456789");
    const uint8_t* digits = buffer.data() + offset;
    // Each half is fed in turn, with the first result as the second's starting value. Splits of 0
    // and 9 include an empty piece.
    for (size_t split = 0; split <= 9; ++split) {
      EXPECT_EQ(xz_crc32(digits + split, 9 - split, xz_crc32(digits, split, 0)), 0xCBF4'3926);
    }
  }
}

struct PayloadDecompress : BootHeap {
  // Static because the callback is passed as a plain function pointer, so the lambda cannot
  // capture the fixture.
  static inline std::string reported;
  const packed_image& image = demo_image();
  bytes payload{&image.file[image["compressed_payload"]], &image.file[image["payload_end"]]};
  // Exactly the kernel's size, so that a write past the end is one the sanitizers can see.
  bytes output = bytes(demo_kernel().size());

  void SetUp() override { give(0, memory.size()); }

  // The message, or "" for success.
  std::string decompress(const uint8_t* input, size_t length) {
    reported.clear();
    const int32_t result = payload_decompress(input, static_cast<int32_t>(length), output.data(),
                                              [](const char* message) { reported += message; });
    EXPECT_EQ(result, reported.empty() ? 0 : -1);
    // Holds after failures as well: whatever was allocated has to be released on each path.
    EXPECT_EQ(boot_heap_live, 0);
    return reported;
  }
};

TEST_F(PayloadDecompress, FillsTheOutputExactlyAndGivesTheHeapBack) {
  EXPECT_EQ(decompress(payload.data(), payload.size()), "");
  EXPECT_TRUE(output == demo_kernel());
  EXPECT_EQ(boot_heap_cursor, boot_heap_start);
}

TEST_F(PayloadDecompress, NoDamagedOrCutStreamYieldsAWrongKernel) {
  const size_t stream_size = payload.size() - 4;
  // Tries each position in the first 40 and last 60 bytes of the stream, where its headers and
  // checks lie, and one in 97 between them.
  for (size_t at = 0; at < stream_size; at += at < 40 || at > stream_size - 60 ? 1 : 97) {
    bytes damaged = payload;
    damaged[at] ^= 0x10;
    // The range coder's first byte carries nothing, so damage there changes nothing.
    EXPECT_TRUE(!decompress(damaged.data(), damaged.size()).empty() || output == demo_kernel())
        << at;

    // The cut drops the stream from this position on but keeps the four size bytes, so the decoder
    // sees a short stream with a correct size.
    bytes cut = payload;
    cut.erase(cut.begin() + static_cast<ptrdiff_t>(at), cut.end() - 4);
    EXPECT_NE(decompress(cut.data(), cut.size()), "") << at;
  }
  EXPECT_EQ(decompress(payload.data(), stream_size - 1), "XZ-compressed data is corrupt");
  // Fewer bytes than the size trailer alone takes.
  EXPECT_EQ(decompress(payload.data(), 3), "XZ-compressed data is corrupt");
}

TEST_F(PayloadDecompress, ReportsALackOfMemoryOrOfInput) {
  // A missing input is reported with the same message as a heap that is too small.
  EXPECT_EQ(decompress(nullptr, payload.size()), "XZ decompressor ran out of memory");
  give(0, 0x4000);
  EXPECT_EQ(decompress(payload.data(), payload.size()), "XZ decompressor ran out of memory");
}

}  // namespace
