// Reached from anywhere, also before the fix-up and from the EFI stub: no variables here.

#include "decompressor/halt.h"

#include "decompressor/console.h"
#include "freestanding/division.h"

void halt_with_message(const char* message) {
  console_put_text("\n\n");
  console_put_text(message);
  console_put_text("\n\n -- System halted");
  for (;;) asm volatile("");  // C++ lets a compiler drop an endless loop that has no effect
}

void report_division_by_zero() {
  halt_with_message("Attempting division by 0!");
}

void report_buffer_overflow([[maybe_unused]] const char* name) {
  halt_with_message("detected buffer overflow");
}
