/*
 * Loads packed images together with the symbol table of their ELF file, and makes kernels to pack.
 * An image comes either from the build directory, read once and kept for the whole run, or from
 * `pack`, which runs the build's own CMake script in a scratch directory. `demo_kernel_of_size`
 * supplies larger kernels by replacing the demo kernel's last 64 bytes with filler and a new
 * digest.
 */
#include "tests/support/packed_image.h"

#include <random>
#include <sstream>

#include "tests/support/paths.h"

namespace {

constexpr size_t seal_size = 64;

packed_image read_image(const fs::path& stem) {
  packed_image image = {read_file(stem.string() + ".img"), {}};
  std::istringstream listing(
      output_of({"arm-none-eabi-nm", "--defined-only", "--demangle", stem.string() + ".elf"}));
  for (std::string line; std::getline(listing, line);) {
    // An nm line has eight digits, a space, a type letter and a space, so the name starts at
    // column 11. "00000040 T f(int)" gives `f` the value 0x40. Without a parenthesis the name runs
    // to the end of the line.
    const std::string name = line.substr(11, line.find('(') - 11);
    image.symbols[name] = static_cast<uint32_t>(std::stoul(line, nullptr, 16));
  }
  return image;
}

// Gives every part of the decoder work: calls for the branch filter, matches near and far, and a
// stretch that the encoder can only store.
void fill_like_a_kernel(bytes& body, size_t size) {
  std::mt19937 random(1);
  while (body.size() < size * 7 / 8) {
    append_le(body, 0xEB00'0000 | random() % 0x1000, 4);
    const size_t length = random() % 64 * 4;
    // `length` is at most 252, and `body` must be longer than that here. The source is aligned to
    // four bytes and ends within the existing data.
    const size_t from = random() % (body.size() - length) / 4 * 4;
    for (size_t i = 0; i < length; ++i) body.push_back(body[from + i]);
  }
  // The loop may pass seven eighths of `size` by almost 256 bytes, so `size` must be large enough
  // to leave room for that.
  append(body, noise(size - body.size()));
}

}  // namespace

uint32_t packed_image::operator[](const std::string& name) const {
  const auto symbol = symbols.find(name);
  if (symbol == symbols.end()) throw std::runtime_error("the image has no symbol " + name);
  return symbol->second;
}

const packed_image& demo_image() {
  static const packed_image image = read_image(image_build_dir / "quarn");
  return image;
}

const packed_image& image_with_unused() {
  static const packed_image image = read_image(image_build_dir / "image/with_unused");
  return image;
}

packed_image pack(const bytes& kernel) {
  const scratch_directory scratch;
  write_file(scratch / "kernel", kernel);
  output_of({"cmake", "-DKERNEL=kernel", "-DOUTPUT=packed.img", "-DELF=packed.elf", "-P",
             image_build_dir / "pack.cmake"},
            scratch.path());
  return read_image(scratch / "packed");
}

uint32_t relocated_address(const packed_image& image, uint32_t loaded_at, uint32_t kernel_end) {
  // The destination is a multiple of 256, 0x801 to 0x900 bytes above the kernel's end. With
  // `kernel_end` 0x8123 it is 0x8A00. If `loaded_at` is 0x8000 and `restart_point` 0x64, the
  // source is 0x8060, the distance 0x9A0 and the result 0x89A0.
  const uint32_t destination = (kernel_end + 0x900) & ~0xFFU;
  const uint32_t source = (loaded_at + image["restart_point"]) & ~31U;
  return loaded_at + (destination - source);
}

const bytes& demo_kernel() {
  static const bytes kernel = read_file(image_build_dir / "demo-kernel.bin");
  return kernel;
}

bytes demo_kernel_of_size(size_t size) {
  bytes kernel(demo_kernel().begin(), demo_kernel().end() - seal_size);
  fill_like_a_kernel(kernel, size - seal_size);
  // The stored size leaves out the seal, and it must be in place before the digest is taken,
  // because the digest covers it.
  store_le32(kernel, 4, static_cast<uint32_t>(kernel.size()));
  append(kernel, to_bytes(sha256_of(kernel)));
  return kernel;
}
