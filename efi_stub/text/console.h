// The firmware's console. It belongs to boot services. Nothing here allocates.
#pragma once

#include "efi_stub/uefi/console.h"

// A message begins with one of these: the byte 0x01, its level, and the word that goes with it.
#define LOG_ERROR "\0013ERROR: "
#define LOG_WARNING "\0014WARNING: "
#define LOG_INFO "\0016"
#define LOG_DEBUG "\0017DEBUG: "

// Formats a message (see format.h) and writes it after "EFI stub: ", if its level is below
// log_level. A text with no marker, or with 0x01 and "c", is always written, and without prefix.
// Returns the length written: 0 if the message was dropped, -1 if it was cut at 255 bytes.
int32_t log_message(const char* message, ...);

// Writes UTF-8 text, with a carriage return before each line feed. A byte that is not part of a
// well-formed character stands for itself. Returns the address of the text's NUL.
const char* console_write_utf8(const char* text);

EFI_STATUS console_write_utf16(const char16_t* text);

// EFI_TIMEOUT if no key is pressed in time, EFI_UNSUPPORTED if the console has no input.
[[nodiscard]] EFI_STATUS wait_for_key_or_timeout(uint32_t microseconds, EFI_INPUT_KEY& key);
