// Drives the XZ decoder over the payload.
#pragma once

#include <cstdint>

// Reports a failure. It is not expected to return.
using error_report = void (*)(const char* message);

// Decodes `input`, an XZ stream followed by its four-byte size trailer, straight into `output`, and
// writes no more bytes than the trailer gives. Takes its memory from the boot heap.
// Returns 0, or -1 after one call of `error`.
[[nodiscard]] int32_t payload_decompress(const uint8_t* input, int32_t length, uint8_t* output,
                                         error_report error);
