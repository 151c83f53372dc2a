// Formats text into a bounded buffer.
//
// It knows the flags "-0+ #", width and precision (also as "*"), the lengths hh, h, l and ll, and
// the conversions c, s, d, i, o, u, x, X and p. Unlike its namesakes:
//   - "l" is 32 bits wide, and so is the value of "p", which gets at least 8 digits;
//   - "ls" and "lc" take UTF-16 and write UTF-8; the precision counts output bytes, and neither it
//     nor the buffer's end splits a character;
//   - "#x" writes its prefix for 0 too;
//   - any other conversion ends the output.
#pragma once

#include <cstdarg>
#include <cstdint>

// Stores at most `size` bytes, a NUL among them, and returns the length of the whole output: if
// that is `size` or more, the text was cut.
uint32_t stub_vsnprintf(char* buffer, uint32_t size, const char* format, va_list values);
uint32_t stub_snprintf(char* buffer, uint32_t size, const char* format, ...);
