// Reads numbers from option texts. Nothing here fails: no digits give 0, and overflow wraps.
// `end_out`, unless it is null, receives the address of the first byte that was not used.
#pragma once

#include <cstdint>

// Takes no sign and no white space. Base 0 reads "0x1F" as hexadecimal and "017" as octal.
uint64_t parse_unsigned_number(const char* text, const char** end_out, uint32_t base);

int32_t parse_signed_number(const char* text, const char** end_out, uint32_t base);

// A number, then perhaps one of the letters KMGTPE, in either case, for a power of 1024.
uint64_t parse_size_with_suffix(const char* text, const char** end_out);

enum class integer_item : int32_t {
  none = 0,   // there was no integer
  last = 1,   // nothing of the list follows it
  comma = 2,  // the cursor is past the comma
  range = 3,  // it opens a range; the cursor is on the "-"
};

// Reads one integer of a list. `cursor_inout` and `value_out` may be null.
integer_item next_integer_item(const char*& cursor_inout, int32_t* value_out);

// Reads a list such as "1,3-5,9" into the `count` elements of `values`, from element 1 on, and
// returns where it stopped. Element 0 receives the number of integers, which counts a range whole
// even if it did not fit. A `count` of 0 only counts.
const char* read_integer_list(const char* text, int32_t count, int32_t* values);
