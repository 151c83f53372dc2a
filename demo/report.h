// The demo kernel's output, over semihosting: an emulator or a debugger shows it.
#pragma once

#include <cstdint>

// Writes one line, "  name: value". The format is that of efi_stub/text/format.h.
void report(const char* name, const char* format, ...);

void write_text(const char* text);

// Ends the emulator, with an exit status of 0 for success.
[[noreturn]] void finish(bool success);
