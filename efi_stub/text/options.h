// The options that the stub itself acts on. The kernel still gets the whole line.
#pragma once

#include "efi_stub/uefi/base.h"

extern int32_t log_level;               // a message is written if its level is below this
extern bool opt_noinitrd;               // load no RAM disk
extern bool opt_novamap;                // do not call SetVirtualAddressMap
extern bool opt_disable_early_pci_dma;  // stop PCI bridges before the exit

// Recorded, but without effect in this image: it never randomises and never reads in chunks.
extern bool opt_nokaslr;
extern bool opt_nochunk;
extern bool opt_efi_reset_flag;

// Sets the variables above and graphics_request from the line's first 1023 bytes, and skips what it
// does not know. `command_line` may be null. Fails only if it gets no memory for a copy.
[[nodiscard]] EFI_STATUS parse_stub_options(const char* command_line);

bool opt_efi_reset_flag_is_clear();
