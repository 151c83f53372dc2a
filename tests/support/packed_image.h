// Images as the build makes them, with the symbols of their code.
#pragma once

#include <map>

#include "tests/support/host.h"

struct packed_image {
  bytes file;
  std::map<std::string, uint32_t> symbols;

  // A symbol's offset from the image's start.
  uint32_t operator[](const std::string& name) const;
};

// The image of the demo kernel that the build ships.
const packed_image& demo_image();

// The same with the operations that no boot path calls.
const packed_image& image_with_unused();

packed_image pack(const bytes& kernel);

// Where an image moves to, if it has to move, for a kernel that ends at `kernel_end`: the address
// that its first byte would have. `loaded_at` is where it lay before.
uint32_t relocated_address(const packed_image& image, uint32_t loaded_at, uint32_t kernel_end);

const bytes& demo_kernel();

// The demo kernel, grown to `size` bytes with filler that its self-check covers.
bytes demo_kernel_of_size(size_t size);
