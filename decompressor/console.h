// Where the decompressor's text goes.
#pragma once

// Receives every character, in order; a line ends with a bare "\n". It can be called before the
// global offset table is fixed up, with the MMU on or off, and under UEFI boot services, so it may
// use neither that table nor zero-initialised data.
void console_put_char(char character);

inline void console_put_text(const char* text) {
  for (; *text != '\0'; ++text) console_put_char(*text);
}
