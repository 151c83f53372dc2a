// The classes of the 256 Latin-1 codes. UTF-8 text is classified byte by byte all the same.
#pragma once

#include <array>
#include <cstdint>

enum character_class : uint8_t {
  class_upper_case = 0x01,
  class_lower_case = 0x02,
  class_digit = 0x04,
  class_control = 0x08,
  class_punctuation = 0x10,
  class_white_space = 0x20,
  class_hex_letter = 0x40,
  class_hard_space = 0x80,
};

extern const std::array<uint8_t, 256> character_class_table;

inline bool has_class(char character, unsigned classes) {
  return (character_class_table[static_cast<uint8_t>(character)] & classes) != 0;
}

inline bool is_white_space(char character) {
  return has_class(character, class_white_space);
}

inline bool is_digit(char character) {
  return has_class(character, class_digit);
}

inline bool is_hex_digit(char character) {
  return has_class(character, class_digit | class_hex_letter);
}
