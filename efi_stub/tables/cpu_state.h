// Checks the processor, and tells the kernel what state the firmware kept it in.
#pragma once

#include "efi_stub/uefi/base.h"

constexpr EFI_GUID QUARN_EFI_CPU_STATE_TABLE_GUID = {
    0xEF79E4AA, 0x3C3D, 0x4989, {0xB9, 0x02, 0x07, 0xA9, 0x43, 0xE5, 0x50, 0xD2}};

// Published for the kernel, which reads it by offset. In HYP mode the control register is HSCTLR.
struct cpu_state_record {
  uint32_t cpsr_before_exit;
  uint32_t sctlr_before_exit;
  uint32_t cpsr_after_exit;
  uint32_t sctlr_after_exit;
};
static_assert(sizeof(cpu_state_record) == 16);

// Publishes the record with its first half filled. EFI_UNSUPPORTED, and no record, on a processor
// without the Large Physical Address Extension.
[[nodiscard]] EFI_STATUS check_cpu_and_record_state();

// Fills the second half, after a successful check. It calls no firmware service.
void record_cpu_state_after_exit();
