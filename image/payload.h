// The packed kernel, as image/payload.S lays it down.
#pragma once

#include <cstdint>

extern "C" {

// One XZ stream.
extern const uint8_t compressed_payload[];

// The kernel's length, little-endian, directly after the stream and at any alignment.
extern const uint8_t inflated_size_trailer[4];

// The first byte after the trailer.
extern const uint8_t payload_end[];
}
