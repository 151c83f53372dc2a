// The file as boot loaders and firmware read it.

#include <gtest/gtest.h>

#include "freestanding/byte_order.h"
#include "tests/support/packed_image.h"

namespace {

struct Layout : testing::Test {
  const packed_image& image = demo_image();
  const uint32_t file_size = static_cast<uint32_t>(image.file.size());

  [[nodiscard]] std::vector<uint32_t> words(uint32_t offset, size_t count) const {
    std::vector<uint32_t> values;
    for (size_t i = 0; i < count; ++i) values.push_back(read_le32(&image.file.at(offset + 4 * i)));
    return values;
  }

  [[nodiscard]] bool is_zero(uint32_t from, uint32_t to) const {
    return bytes(&image.file.at(from), &image.file.at(to)) == bytes(to - from, 0);
  }
};

TEST_F(Layout, OpensWithCodeThatIsAlsoTwoHeaders) {
  const uint32_t nop = 0xE1A0'0000;
  EXPECT_EQ(words(0, 16),
            (std::vector<uint32_t>{0xE225'5A4D, 0xE225'5A4D, nop, nop, nop, nop, nop, nop,
                                   0xEA00'03F6, 0x016F'2818, 0, file_size, 0x0403'0201, 0x4545'4545,
                                   image["image_extension_table"], 0x40}));
  EXPECT_EQ(words(0x138, 2), (std::vector<uint32_t>{0xE320'F000, 0xE320'F000}));
  EXPECT_TRUE(is_zero(0x140, 0x1000));
}

TEST_F(Layout, ThePeHeaderCoversTheFileAndReservesTheHeap) {
  const uint32_t data = (image["payload_end"] + 0xFFF) & ~0xFFFU;
  const uint32_t text_size = data - 0x1000;
  const uint32_t heap_end = file_size + 0x418 + 0x1000 + 0x10000;
  const uint32_t image_size = (heap_end + 0x1FF) & ~0x1FFU;
  EXPECT_EQ(image["stack_end"] + 0x10000, heap_end);
  EXPECT_EQ(file_size, data + 0x200);
  EXPECT_TRUE(is_zero(image["payload_end"], data));

  EXPECT_EQ(words(0x40, 6), (std::vector<uint32_t>{0x4550, 0x0002'01C2, 0, 0, 0, 0x0306'0090}));
  EXPECT_EQ(words(0x58, 24), (std::vector<uint32_t>{0x1402'010B,
                                                    text_size,
                                                    image_size - data,
                                                    0,
                                                    image["uefi_image_entry"],
                                                    0x1000,
                                                    data,
                                                    0,
                                                    0x1000,
                                                    0x200,
                                                    0,
                                                    3,
                                                    0,
                                                    0,
                                                    image_size,
                                                    0x1000,
                                                    0,
                                                    10,
                                                    0,
                                                    0,
                                                    0,
                                                    0,
                                                    0,
                                                    6}));
  EXPECT_TRUE(is_zero(0xB8, 0xE8));
  EXPECT_EQ(words(0xE8, 10), (std::vector<uint32_t>{read_le32(".tex"), 't', text_size, 0x1000,
                                                    text_size, 0x1000, 0, 0, 0, 0x6000'0020}));
  EXPECT_EQ(words(0x110, 10), (std::vector<uint32_t>{read_le32(".dat"), 'a', image_size - data,
                                                     data, 0x200, data, 0, 0, 0, 0xC000'0040}));
}

TEST_F(Layout, TheTagLeadsToTheKernelsSize) {
  const std::vector<uint32_t> table = words(words(0x38, 1)[0], 7);
  EXPECT_EQ(table, (std::vector<uint32_t>{6, read_le32("KQSZ"), image["inflated_size_trailer"], 0,
                                          0x8000, 0x10000, 0}));
  EXPECT_EQ(words(table[2], 1)[0], demo_kernel().size());
}

TEST_F(Layout, ThePayloadIsOneBlockThatXzReads) {
  const bytes stream(&image.file[image["compressed_payload"]],
                     &image.file[image["inflated_size_trailer"]]);
  // CRC32; then a block header with no sizes, the ARM filter and LZMA2 with 32 MiB.
  EXPECT_EQ(bytes(&stream[6], &stream[8]), (bytes{0x00, 0x01}));
  EXPECT_EQ(bytes(&stream[13], &stream[19]), (bytes{0x01, 0x07, 0x00, 0x21, 0x01, 0x1A}));

  const scratch_directory scratch;
  const fs::path file = write_file(scratch / "payload.xz", stream);
  EXPECT_TRUE(to_bytes(output_of({"xz", "--decompress", "--stdout", file})) == demo_kernel());
  EXPECT_NE(output_of({"xz", "--list", "--robot", file}).find("totals\t1\t1\t"), std::string::npos);
}

}  // namespace
