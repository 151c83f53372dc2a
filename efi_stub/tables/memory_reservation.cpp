#include "efi_stub/tables/memory_reservation.h"

#include "efi_stub/firmware.h"
#include "efi_stub/text/console.h"

void publish_memory_reservation_table() {
  memory_reservation_record* record = nullptr;
  if (allocate_pool(EfiLoaderData, sizeof(*record), record) != EFI_SUCCESS) {
    log_message(LOG_ERROR "Failed to allocate memreserve entry!\n");
    return;
  }
  *record = {};
  if (publish_or_free(QUARN_EFI_MEMORY_RESERVATION_TABLE_GUID, record) != EFI_SUCCESS) {
    log_message(LOG_ERROR "Failed to install memreserve config table!\n");
  }
}
