// One image serves every board, so it knows no console. To see why an image halts on yours, write
// the character to its UART here: docs/reference.md has an example.

#include "decompressor/console.h"

void console_put_char([[maybe_unused]] char character) {}
