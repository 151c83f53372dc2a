// Copies the TPM event log, whose own memory the kernel will reuse.
#pragma once

#include "efi_stub/uefi/base.h"

constexpr EFI_GUID QUARN_EFI_EVENT_LOG_TABLE_GUID = {
    0x20B66292, 0x0216, 0x4C24, {0x98, 0x6E, 0x80, 0xD6, 0xDC, 0x4E, 0xD3, 0xEF}};

// Published for the kernel, which reads it by offset.
struct event_log_record {
  uint32_t size;               // of `log`
  uint32_t final_events_size;  // this much of the firmware's final events is in `log` already
  uint8_t version;             // 1: TCG 1.2; 2: crypto-agile
  uint8_t log[];
};
static_assert(offsetof(event_log_record, log) == 9 && sizeof(event_log_record) == 12);

// Publishes nothing if there is no TPM, no log, or a log whose sizes cannot be true.
void publish_tpm_event_log();
