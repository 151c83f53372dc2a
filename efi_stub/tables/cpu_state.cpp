#include "efi_stub/tables/cpu_state.h"

#include "cpu/registers.h"
#include "efi_stub/cpu_registers.h"
#include "efi_stub/firmware.h"
#include "efi_stub/text/console.h"

namespace {

cpu_state_record* published_record = nullptr;

bool is_hyp_mode(uint32_t cpsr) {
  return (cpsr & PSR_MODE) == MODE_HYP;
}

uint32_t read_control_register(uint32_t cpsr) {
  return is_hyp_mode(cpsr) ? read_hsctlr() : read_sctlr();
}

bool has_lpae() {
  // On an older processor the read would trap, or give MIDR, whose revision could pass the test.
  if ((read_midr() & MIDR_ARCHITECTURE) != MIDR_ARCHITECTURE) return false;

  // The field is signed: 8 to 15 stand for less than 0.
  const uint32_t vmsa = read_id_mmfr0() & ID_MMFR0_VMSA;
  return vmsa >= 5 && vmsa <= 7;
}

}  // namespace

EFI_STATUS check_cpu_and_record_state() {
  const uint32_t cpsr = read_cpsr();
  const uint32_t sctlr = read_control_register(cpsr);
  log_message(LOG_INFO "Entering in %s mode with MMU %sabled\n", is_hyp_mode(cpsr) ? "HYP" : "SVC",
              (sctlr & SCTLR_M) != 0 ? "en" : "dis");

  cpu_state_record* record = nullptr;
  EFI_STATUS status = allocate_pool(EfiLoaderData, sizeof(*record), record);
  if (status != EFI_SUCCESS) {
    log_message(LOG_ERROR "allocate_pool() failed\n");
    return status;
  }
  record->cpsr_before_exit = cpsr;
  record->sctlr_before_exit = sctlr;

  status = publish_or_free(QUARN_EFI_CPU_STATE_TABLE_GUID, record);
  if (status != EFI_SUCCESS) {
    log_message(LOG_ERROR "install_configuration_table() failed\n");
    return status;
  }

  if (!has_lpae()) {
    log_message(LOG_ERROR "This LPAE kernel is not supported by your CPU\n");
    withdraw_and_free(QUARN_EFI_CPU_STATE_TABLE_GUID, record);
    return EFI_UNSUPPORTED;
  }
  published_record = record;
  return EFI_SUCCESS;
}

void record_cpu_state_after_exit() {
  const uint32_t cpsr = read_cpsr();
  published_record->cpsr_after_exit = cpsr;
  published_record->sctlr_after_exit = read_control_register(cpsr);
}
