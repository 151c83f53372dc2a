#include "efi_stub/text/options.h"

#include <cstring>

#include "efi_stub/firmware.h"
#include "efi_stub/text/command_line.h"
#include "efi_stub/text/graphics_request.h"
#include "efi_stub/text/tokens.h"

namespace {

constexpr int32_t log_errors_only = 4;
constexpr int32_t log_all_but_debug = 7;
constexpr int32_t log_everything = 10;

void apply_efi_items(const char* list) {
  opt_nochunk = list_has_item(list, "nochunk");
  if (list_has_item(list, "novamap")) opt_novamap = true;
  opt_efi_reset_flag = false;
  if (list_has_item(list, "disable_early_pci_dma")) opt_disable_early_pci_dma = true;
  if (list_has_item(list, "no_disable_early_pci_dma")) opt_disable_early_pci_dma = false;
  if (list_has_item(list, "debug")) log_level = log_everything;
}

void apply_option(const char* param, const char* value) {
  if (strcmp(param, "nokaslr") == 0) {
    opt_nokaslr = true;
  } else if (strcmp(param, "quiet") == 0) {
    log_level = log_errors_only;
  } else if (strcmp(param, "noinitrd") == 0) {
    opt_noinitrd = true;
  } else if (strcmp(param, "efi") == 0 && value != nullptr) {
    apply_efi_items(value);
  } else if (strcmp(param, "video") == 0 && value != nullptr && take_prefix(value, "efifb:")) {
    parse_graphics_option(value);
  }
}

void apply_options(char* line) {
  for (line = skip_white_space(line); *line != '\0';) {
    char* param = nullptr;
    char* value = nullptr;
    line = next_argument(line, param, value);
    if (value == nullptr && strcmp(param, "--") == 0) break;
    apply_option(param, value);
  }
}

}  // namespace

int32_t log_level = log_all_but_debug;
bool opt_noinitrd = false;
bool opt_novamap = false;
bool opt_disable_early_pci_dma = false;
bool opt_nokaslr = true;
bool opt_nochunk = false;
bool opt_efi_reset_flag = false;

EFI_STATUS parse_stub_options(const char* command_line) {
  if (command_line == nullptr) return EFI_SUCCESS;

  // The tokenizer cuts the text up, and the kernel is to get it whole.
  const auto length = static_cast<uint32_t>(strnlen(command_line, command_line_limit - 1));
  char* copy = nullptr;
  const EFI_STATUS status = allocate_pool(EfiLoaderData, length + 1, copy);
  if (status != EFI_SUCCESS) return status;
  memcpy(copy, command_line, length);
  copy[length] = '\0';

  apply_options(copy);
  free_pool(copy);
  return EFI_SUCCESS;
}

bool opt_efi_reset_flag_is_clear() {
  return !opt_efi_reset_flag;
}
