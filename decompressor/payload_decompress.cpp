#include "decompressor/payload_decompress.h"

#include <xz.h>

#include "freestanding/byte_order.h"
#include "image/payload.h"

namespace {

xz_ret decode(const uint8_t* input, int32_t length, uint8_t* output) {
  constexpr int32_t trailer_size = sizeof(inflated_size_trailer);
  if (input == nullptr) return XZ_MEM_ERROR;
  if (length < trailer_size) return XZ_DATA_ERROR;

  xz_crc32_init();
  xz_dec* decoder = xz_dec_init(XZ_SINGLE, 0);
  if (decoder == nullptr) return XZ_MEM_ERROR;

  // Room was made for as much as the trailer says, whatever the stream holds.
  xz_buf buffer = {.in = input,
                   .in_pos = 0,
                   .in_size = static_cast<size_t>(length),
                   .out = output,
                   .out_pos = 0,
                   .out_size = read_le32(input + length - trailer_size)};
  const xz_ret result = xz_dec_run(decoder, &buffer);
  xz_dec_end(decoder);
  return result;
}

const char* describe_failure(xz_ret result) {
  switch (result) {
    case XZ_MEM_ERROR: return "XZ decompressor ran out of memory";
    case XZ_FORMAT_ERROR: return "Input is not in the XZ format (wrong magic bytes)";
    case XZ_OPTIONS_ERROR:
      return "Input was encoded with settings that are not supported by this XZ decoder";
    case XZ_DATA_ERROR:
    case XZ_BUF_ERROR: return "XZ-compressed data is corrupt";
    default: return "Bug in the XZ decompressor";
  }
}

}  // namespace

int32_t payload_decompress(const uint8_t* input, int32_t length, uint8_t* output,
                           error_report error) {
  const xz_ret result = decode(input, length, output);
  if (result == XZ_STREAM_END) return 0;
  error(describe_failure(result));
  return -1;
}
