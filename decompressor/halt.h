// The decompressor has nobody to return to: every failure ends here.
#pragma once

extern "C" {

// Shows the message and stops for good, with interrupt masks and caches as they are.
[[noreturn]] void halt_with_message(const char* message);

// For a library built with checked string functions. `name` is not shown.
[[noreturn]] void report_buffer_overflow(const char* name);
}
