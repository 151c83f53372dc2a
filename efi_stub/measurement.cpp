#include "efi_stub/measurement.h"

#include <cstring>

#include "efi_stub/firmware.h"
#include "efi_stub/text/console.h"
#include "efi_stub/uefi/tcg2.h"

namespace {

struct measured_event_type {
  uint32_t pcr;
  uint32_t tagged_event_id;
  uint32_t description_length;  // with the NUL
  char description[52];
};
static_assert(sizeof(measured_event_type) == 64);

// Indexed by measured_event. Whoever verifies the log goes by these ids and texts.
constexpr measured_event_type measured_event_types[] = {
    {9, 0x8F3B22EC, 13, "Quarn initrd"},
    {9, 0x8F3B22ED, 26, "LOADED_IMAGE::LoadOptions"},
};

struct [[gnu::packed]] tagged_event {
  EFI_TCG2_EVENT event;
  TCG_PCClientTaggedEvent tag;
  char description[];
};
static_assert(sizeof(tagged_event) == 26);

EFI_STATUS extend(EFI_TCG2_PROTOCOL& tcg2, uint32_t address, uint32_t length,
                  const measured_event_type& type) {
  const uint32_t size = sizeof(tagged_event) + type.description_length;
  tagged_event* record = nullptr;
  EFI_STATUS status = allocate_pool(EfiLoaderData, size, record);
  if (status != EFI_SUCCESS) return status;

  record->event = {.Size = size,
                   .Header = {.HeaderSize = sizeof(EFI_TCG2_EVENT_HEADER),
                              .HeaderVersion = EFI_TCG2_EVENT_HEADER_VERSION,
                              .PCRIndex = type.pcr,
                              .EventType = EV_EVENT_TAG}};
  record->tag = {type.tagged_event_id, type.description_length};
  memcpy(record->description, type.description, type.description_length);

  status = tcg2.HashLogExtendEvent(&tcg2, 0, address, length, &record->event);
  free_pool(record);
  return status;
}

}  // namespace

EFI_STATUS measure_into_pcr(uint32_t address, uint32_t length, measured_event event) {
  EFI_TCG2_PROTOCOL* tcg2 = nullptr;
  locate_protocol(EFI_TCG2_PROTOCOL_GUID, tcg2);
  if (tcg2 == nullptr) return EFI_UNSUPPORTED;

  const auto index = static_cast<int32_t>(event);
  const EFI_STATUS status = extend(*tcg2, address, length, measured_event_types[index]);
  if (status != EFI_SUCCESS) {
    log_message(LOG_WARNING "Failed to measure data for event %d: 0x%lx\n", index, status);
  }
  return status;
}
