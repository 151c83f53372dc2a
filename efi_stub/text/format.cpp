#include "efi_stub/text/format.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "efi_stub/text/unicode.h"

namespace {

// `position` counts every byte of the output, stored or not.
struct output {
  char* buffer;
  uint32_t size;
  uint32_t position;
};

// A va_list can be an array or not, so it is passed by reference only inside a record.
struct arguments {
  va_list list;
};

enum class length_modifier { none, hh, h, l, ll };

struct conversion {
  bool left;
  bool zero_fill;
  bool plus;
  bool space;
  bool alternate;
  uint32_t width;
  int32_t precision;  // negative: none
  length_modifier length;
  char kind;
};

uint32_t shortfall(uint32_t wanted, uint32_t present) {
  return wanted > present ? wanted - present : 0;
}

void put(output& out, char byte) {
  if (out.position < out.size) out.buffer[out.position] = byte;
  ++out.position;
}

void put(output& out, std::string_view text) {
  for (char byte : text) put(out, byte);
}

void put_repeated(output& out, char byte, uint32_t count) {
  for (; count > 0 && out.position < out.size; --count) put(out, byte);
  out.position += count;
}

// Has `write` produce its `length` bytes, with spaces before or after them up to the width.
template <typename Writer>
void put_field(output& out, const conversion& directive, uint32_t length, Writer write) {
  const uint32_t fill = shortfall(directive.width, length);
  if (!directive.left) put_repeated(out, ' ', fill);
  write();
  if (directive.left) put_repeated(out, ' ', fill);
}

// Reading a conversion

bool read_flag(char character, conversion& directive) {
  switch (character) {
    case '-': return directive.left = true;
    case '0': return directive.zero_fill = true;
    case '+': return directive.plus = true;
    case ' ': return directive.space = true;
    case '#': return directive.alternate = true;
    default: return false;
  }
}

int32_t read_field_number(const char*& format, arguments& values) {
  if (*format == '*') {
    ++format;
    return va_arg(values.list, int32_t);
  }
  uint32_t number = 0;
  for (; *format >= '0' && *format <= '9'; ++format) {
    number = number * 10 + static_cast<uint32_t>(*format - '0');
  }
  return static_cast<int32_t>(number);
}

length_modifier read_length_modifier(const char*& format) {
  const char letter = *format;
  if (letter != 'h' && letter != 'l') return length_modifier::none;
  if (*++format != letter) return letter == 'h' ? length_modifier::h : length_modifier::l;
  ++format;
  return letter == 'h' ? length_modifier::hh : length_modifier::ll;
}

// From just after the "%". Leaves `format` on the conversion character.
conversion read_conversion(const char*& format, arguments& values) {
  conversion directive = {};
  while (read_flag(*format, directive)) ++format;

  const int32_t width = read_field_number(format, values);
  directive.width = static_cast<uint32_t>(width);
  if (width < 0) {
    directive.left = true;
    directive.width = 0 - directive.width;
  }

  directive.precision = -1;
  if (*format == '.') directive.precision = read_field_number(++format, values);
  if (directive.left || directive.precision >= 0) directive.zero_fill = false;

  directive.length = read_length_modifier(format);
  directive.kind = *format;
  return directive;
}

// Text

// The UTF-8 length of as many whole characters as fit `limit`. The text need not be terminated if
// it fills the limit: no unit is read that could not be written.
uint32_t measure_utf16(const char16_t* text, uint32_t limit) {
  uint32_t length = 0;
  for (; length < limit && *text != 0; ++text) {
    uint32_t size = utf8_size(*text);
    if (size > limit - length) break;
    if (is_high_surrogate(*text)) {
      if (size == limit - length) break;  // it may be half of a pair, which takes one byte more
      if (is_low_surrogate(text[1])) {
        ++size;
        ++text;
      }
    }
    length += size;
  }
  return length;
}

uint32_t take_character(const char16_t*& text) {
  constexpr uint32_t replacement_character = 0xFFFD;
  const uint32_t unit = *text++;
  if (is_high_surrogate(unit) && is_low_surrogate(*text)) {
    return first_paired_value + ((unit - first_high_surrogate) << surrogate_bits) +
           (*text++ - first_low_surrogate);
  }
  return is_surrogate(unit) ? replacement_character : unit;
}

void put_utf8(output& out, uint32_t value) {
  const uint32_t size = utf8_size(value);
  if (size == 1) {
    put(out, static_cast<char>(value));
  } else if (size >= shortfall(out.size, out.position)) {
    put(out, '\0');  // the stored text ends before a character that would be split
    out.position += size - 1;
  } else {
    uint32_t shift = (size - 1) * continuation_bits;
    put(out, static_cast<char>(0xFF00U >> size | value >> shift));
    while (shift > 0) {
      shift -= continuation_bits;
      put(out, static_cast<char>(0x80 | (value >> shift & 0x3F)));
    }
  }
}

void put_utf16_field(output& out, const conversion& directive, const char16_t* text,
                     uint32_t limit) {
  const uint32_t length = measure_utf16(text, limit);
  put_field(out, directive, length, [&] {
    for (const uint32_t end = out.position + length; out.position != end;) {
      put_utf8(out, take_character(text));
    }
  });
}

void put_text_field(output& out, const conversion& directive, std::string_view text) {
  put_field(out, directive, static_cast<uint32_t>(text.size()), [&] { put(out, text); });
}

void put_character(output& out, const conversion& directive, uint32_t value) {
  if (directive.length == length_modifier::l) {
    const char16_t text[] = {static_cast<char16_t>(value), 0};
    put_utf16_field(out, directive, text, INT32_MAX);
  } else {
    const char byte = static_cast<char>(value);
    put_text_field(out, directive, {&byte, 1});
  }
}

void put_string(output& out, const conversion& directive, const void* string) {
  const auto limit =
      static_cast<uint32_t>(directive.precision < 0 ? INT32_MAX : directive.precision);
  if (string == nullptr) {
    constexpr char placeholder[] = "(null)";
    put_text_field(out, directive, limit >= sizeof(placeholder) - 1 ? placeholder : "");
  } else if (directive.length == length_modifier::l) {
    put_utf16_field(out, directive, static_cast<const char16_t*>(string), limit);
  } else {
    const auto* text = static_cast<const char*>(string);
    put_text_field(out, directive, {text, strnlen(text, limit)});
  }
}

// Numbers. Digits are written backwards from `end`; the value 0 has none.

// `value` is below 10000.
void put_four_digits(char* end, uint32_t value) {
  for (int digit = 0; digit < 3; ++digit) {
    const uint32_t tenth = value * 0xCCD >> 15;  // exact below 16389
    *--end = static_cast<char>('0' + value - 10 * tenth);
    value = tenth;
  }
  *--end = static_cast<char>('0' + value);
}

// Writes value % 10000 and returns value / 10000.
uint32_t put_four_digits_and_divide(char* end, uint32_t value) {
  // Exact below 1,128,869,999.
  const auto quotient = static_cast<uint32_t>(uint64_t{value} * 0x346DC5D7 >> 43);
  put_four_digits(end, value - 10000 * quotient);
  return quotient;
}

// Without a division: the 16-bit parts are multiplied out in base 10000, where
// 2^16 = 6'5536, 2^32 = 42'9496'7296 and 2^48 = 281'4749'7671'0656. No sum exceeds 1,125,520,955.
char* decimal_digits(char* end, uint64_t value) {
  const uint32_t x0 = static_cast<uint16_t>(value);
  const uint32_t x1 = static_cast<uint16_t>(value >> 16);
  const uint32_t x2 = static_cast<uint16_t>(value >> 32);
  const uint32_t x3 = static_cast<uint16_t>(value >> 48);
  uint32_t carry = put_four_digits_and_divide(end, x0 + 5536 * x1 + 7296 * x2 + 656 * x3);
  carry = put_four_digits_and_divide(end - 4, carry + 6 * x1 + 9496 * x2 + 7671 * x3);
  carry = put_four_digits_and_divide(end - 8, carry + 42 * x2 + 4749 * x3);
  carry = put_four_digits_and_divide(end - 12, carry + 281 * x3);
  put_four_digits(end - 16, carry);

  char* first = end - 20;
  while (first != end && *first == '0') ++first;
  return first;
}

char* octal_digits(char* end, uint64_t value) {
  for (; value != 0; value >>= 3) *--end = static_cast<char>('0' + (value & 7));
  return end;
}

char* hexadecimal_digits(char* end, uint64_t value, bool lower_case) {
  const char case_bit = lower_case ? 0x20 : 0;  // "0" to "9" have it already
  for (; value != 0; value >>= 4) {
    *--end = static_cast<char>("0123456789ABCDEF"[value & 15] | case_bit);
  }
  return end;
}

char* digits_of(char* end, uint64_t value, char kind) {
  switch (kind) {
    case 'o': return octal_digits(end, value);
    case 'x':
    case 'p':
    case 'X': return hexadecimal_digits(end, value, kind != 'X');
    default: return decimal_digits(end, value);
  }
}

// `lead` is the sign or the prefix: no conversion has both.
void put_number(output& out, const conversion& directive, uint64_t value, std::string_view lead) {
  std::array<char, 22> scratch;  // 64 bits in octal
  char* const end = scratch.data() + scratch.size();
  const char* const first = digits_of(end, value, directive.kind);
  const auto digit_count = static_cast<uint32_t>(end - first);

  const int32_t default_precision = directive.kind == 'p' ? 8 : 1;
  const int32_t precision = directive.precision < 0 ? default_precision : directive.precision;
  uint32_t field = std::max(static_cast<uint32_t>(precision), digit_count);
  if (directive.alternate) {
    if (directive.kind == 'o' && field == digit_count) ++field;
    if ((directive.kind == 'x' || directive.kind == 'p') && field > 0) lead = "0x";
    if (directive.kind == 'X' && field > 0) lead = "0X";
  }
  const auto lead_size = static_cast<uint32_t>(lead.size());
  if (directive.zero_fill) field = std::max(field, shortfall(directive.width, lead_size));

  put_field(out, directive, lead_size + field, [&] {
    put(out, lead);
    put_repeated(out, '0', field - digit_count);
    put(out, {first, digit_count});
  });
}

uint64_t take_unsigned(arguments& values, length_modifier length) {
  if (length == length_modifier::ll) return va_arg(values.list, uint64_t);
  const uint32_t value = va_arg(values.list, uint32_t);
  if (length == length_modifier::hh) return static_cast<uint8_t>(value);
  return length == length_modifier::h ? static_cast<uint16_t>(value) : value;
}

int64_t take_signed(arguments& values, length_modifier length) {
  const uint64_t bits = take_unsigned(values, length);
  switch (length) {
    case length_modifier::hh: return static_cast<int8_t>(bits);
    case length_modifier::h: return static_cast<int16_t>(bits);
    case length_modifier::ll: return static_cast<int64_t>(bits);
    default: return static_cast<int32_t>(bits);
  }
}

void put_signed(output& out, const conversion& directive, int64_t value) {
  const auto bits = static_cast<uint64_t>(value);
  if (value < 0) {
    put_number(out, directive, 0 - bits, "-");
  } else if (directive.plus) {
    put_number(out, directive, bits, "+");
  } else {
    put_number(out, directive, bits, directive.space ? " " : "");
  }
}

// False for an unknown conversion, after which nobody can tell where the next argument lies.
bool put_conversion(output& out, const conversion& directive, arguments& values) {
  switch (directive.kind) {
    case 'c': put_character(out, directive, va_arg(values.list, uint32_t)); break;
    case 's': put_string(out, directive, va_arg(values.list, const void*)); break;
    case 'd':
    case 'i': put_signed(out, directive, take_signed(values, directive.length)); break;
    case 'o':
    case 'u':
    case 'x':
    case 'X': put_number(out, directive, take_unsigned(values, directive.length), ""); break;
    case 'p': put_number(out, directive, va_arg(values.list, uint32_t), ""); break;
    default: return false;
  }
  return true;
}

}  // namespace

uint32_t stub_vsnprintf(char* buffer, uint32_t size, const char* format, va_list values) {
  output out = {buffer, size, 0};
  arguments remaining;
  va_copy(remaining.list, values);
  for (; *format != '\0'; ++format) {
    if (*format != '%') {
      put(out, *format);
    } else if (*++format == '%') {
      put(out, '%');
    } else if (!put_conversion(out, read_conversion(format, remaining), remaining)) {
      break;
    }
  }
  va_end(remaining.list);

  if (size > 0) buffer[std::min(out.position, size - 1)] = '\0';
  return out.position;
}

uint32_t stub_snprintf(char* buffer, uint32_t size, const char* format, ...) {
  va_list values;
  va_start(values, format);
  const uint32_t length = stub_vsnprintf(buffer, size, format, values);
  va_end(values);
  return length;
}
