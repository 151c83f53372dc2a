#include "demo/report.h"

#include <array>

#include "efi_stub/text/format.h"
#include "freestanding/division.h"

extern "C" void semihosting_call(uint32_t operation, uintptr_t argument);

namespace {

constexpr uint32_t sys_write0 = 0x04;
constexpr uint32_t sys_exit = 0x18;
constexpr uint32_t stopped_by_error = 0x20023;
constexpr uint32_t stopped_by_exit = 0x20026;

}  // namespace

void report(const char* name, const char* format, ...) {
  std::array<char, 1100> value;  // the longest is a command line
  va_list values;
  va_start(values, format);
  stub_vsnprintf(value.data(), value.size(), format, values);
  va_end(values);

  write_text("  ");
  write_text(name);
  write_text(": ");
  write_text(value.data());
  write_text("\n");
}

void write_text(const char* text) {
  semihosting_call(sys_write0, reinterpret_cast<uintptr_t>(text));
}

void finish(bool success) {
  for (;;) semihosting_call(sys_exit, success ? stopped_by_exit : stopped_by_error);
}

void report_division_by_zero() {
  write_text("Division by 0\n");
  finish(false);
}
