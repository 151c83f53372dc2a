#include "efi_stub/text/character_class.h"

constinit const std::array<uint8_t, 256> character_class_table = [] {
  constexpr struct {
    character_class bit;
    uint8_t first;
    uint8_t last;
  } ranges[] = {
      {class_upper_case, 'A', 'Z'},    {class_upper_case, 0xC0, 0xD6},
      {class_upper_case, 0xD8, 0xDE},  {class_lower_case, 'a', 'z'},
      {class_lower_case, 0xDF, 0xF6},  {class_lower_case, 0xF8, 0xFF},
      {class_digit, '0', '9'},         {class_control, 0x00, 0x1F},
      {class_control, 0x7F, 0x7F},     {class_punctuation, 0x21, 0x2F},
      {class_punctuation, 0x3A, 0x40}, {class_punctuation, 0x5B, 0x60},
      {class_punctuation, 0x7B, 0x7E}, {class_punctuation, 0xA1, 0xBF},
      {class_punctuation, 0xD7, 0xD7}, {class_punctuation, 0xF7, 0xF7},
      {class_white_space, 0x09, 0x0D}, {class_white_space, 0x20, 0x20},
      {class_white_space, 0xA0, 0xA0}, {class_hex_letter, 'A', 'F'},
      {class_hex_letter, 'a', 'f'},    {class_hard_space, 0x20, 0x20},
      {class_hard_space, 0xA0, 0xA0},
  };
  std::array<uint8_t, 256> table = {};
  for (const auto& range : ranges) {
    for (unsigned code = range.first; code <= range.last; ++code) table[code] |= range.bit;
  }
  return table;
}();
