// Sizes come from the log itself and are added up in 64 bits, so that none can wrap into one that
// looks plausible.

#include "efi_stub/tables/event_log.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "efi_stub/firmware.h"
#include "efi_stub/text/console.h"
#include "efi_stub/uefi/tcg2.h"
#include "freestanding/byte_order.h"

namespace {

struct firmware_log {
  uint32_t format;
  uint32_t location;
  uint32_t last_entry;  // 0: the log is empty
};

bool fits_below_4_gib(uint64_t address, uint64_t size) {
  return address + size <= uint64_t{1} << 32;
}

std::optional<firmware_log> get_log(EFI_TCG2_PROTOCOL& tcg2, uint32_t format) {
  EFI_PHYSICAL_ADDRESS location = 0;
  EFI_PHYSICAL_ADDRESS last_entry = 0;
  BOOLEAN truncated = 0;
  if (tcg2.GetEventLog(&tcg2, format, &location, &last_entry, &truncated) != EFI_SUCCESS ||
      location == 0) {
    return std::nullopt;
  }
  return firmware_log{format, static_cast<uint32_t>(location), static_cast<uint32_t>(last_entry)};
}

// The log's first event lists the size of each algorithm's digest. Empty if it is not that event.
std::span<const TCG_EfiSpecIdEventAlgorithmSize> digest_sizes(const firmware_log& log) {
  const auto* event = pointer_to<const TCG_PCR_EVENT>(log.location);
  const auto* id = reinterpret_cast<const TCG_EfiSpecIDEventStruct*>(event + 1);
  const bool is_spec_id_event =
      event->PCRIndex == 0 && event->EventType == EV_NO_ACTION &&
      std::ranges::all_of(event->Digest, [](uint8_t byte) { return byte == 0; }) &&
      memcmp(id->signature, "Spec ID Event03", sizeof(id->signature)) == 0;
  return {id->digestSizes, is_spec_id_event ? id->numberOfAlgorithms : 0};
}

// 0 for an entry that cannot be walked, or that is only unused space.
uint64_t tcg2_entry_size(const firmware_log& log, uint32_t address) {
  const auto algorithms = digest_sizes(log);
  const auto* event = pointer_to<const TCG_PCR_EVENT2>(address);
  if (algorithms.empty() || event->DigestCount != algorithms.size()) return 0;

  const auto* bytes = pointer_to<const uint8_t>(address);
  uint64_t size = sizeof(*event);
  for (uint32_t digest = 0; digest < event->DigestCount; ++digest) {
    const uint16_t id = read_le16(bytes + size);
    const auto algorithm = std::ranges::find_if(
        algorithms, [id](const auto& entry) { return entry.algorithmId == id; });
    if (algorithm == algorithms.end()) return 0;
    size += sizeof(id) + algorithm->digestSize;

    // Whatever comes next is at least a word. If that cannot be read, the caller refuses the size.
    if (!fits_below_4_gib(address, size + sizeof(uint32_t))) return size + sizeof(uint32_t);
  }

  const uint32_t data_size = read_le32(bytes + size);
  if (event->EventType == 0 && data_size == 0) return 0;
  return size + sizeof(data_size) + data_size;
}

std::optional<uint32_t> log_size(const firmware_log& log) {
  if (log.last_entry == 0) return 0;
  if (log.last_entry < log.location) return std::nullopt;

  uint64_t size = log.last_entry - log.location;
  if (log.format == EFI_TCG2_EVENT_LOG_FORMAT_TCG_2) {
    size += tcg2_entry_size(log, log.last_entry);
  } else {
    size += sizeof(TCG_PCR_EVENT);
    size += pointer_to<const TCG_PCR_EVENT>(log.last_entry)->EventSize;
  }
  if (!fits_below_4_gib(log.location, size) || sizeof(event_log_record) + size > UINT32_MAX) {
    return std::nullopt;
  }
  return static_cast<uint32_t>(size);
}

std::optional<uint32_t> final_events_size(const firmware_log& log) {
  if (log.format != EFI_TCG2_EVENT_LOG_FORMAT_TCG_2) return 0;
  const auto* table = static_cast<const EFI_TCG2_FINAL_EVENTS_TABLE*>(
      find_configuration_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID));
  if (table == nullptr) return 0;

  const uint32_t first = address_of(table + 1);
  uint64_t total = 0;
  for (auto left = static_cast<int32_t>(table->NumberOfEvents); left > 0; --left) {
    if (!fits_below_4_gib(first, total + sizeof(TCG_PCR_EVENT2))) return std::nullopt;
    const uint64_t size = tcg2_entry_size(log, first + static_cast<uint32_t>(total));
    if (size == 0) break;
    total += size;
  }
  if (!fits_below_4_gib(first, total)) return std::nullopt;
  return static_cast<uint32_t>(total);
}

}  // namespace

void publish_tpm_event_log() {
  EFI_TCG2_PROTOCOL* tcg2 = nullptr;
  if (locate_protocol(EFI_TCG2_PROTOCOL_GUID, tcg2) != EFI_SUCCESS) return;

  std::optional<firmware_log> log = get_log(*tcg2, EFI_TCG2_EVENT_LOG_FORMAT_TCG_2);
  if (!log) log = get_log(*tcg2, EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2);
  if (!log) return;

  const std::optional<uint32_t> size = log_size(*log);
  const std::optional<uint32_t> final_size = final_events_size(*log);
  if (!size || !final_size) return;

  event_log_record* record = nullptr;
  const uint32_t record_size = sizeof(*record) + *size;
  if (allocate_pool(EfiACPIReclaimMemory, record_size, record) != EFI_SUCCESS) {
    log_message(LOG_ERROR "Unable to allocate memory for event log\n");
    return;
  }
  memset(record, 0, record_size);
  record->size = *size;
  record->final_events_size = *final_size;
  record->version = static_cast<uint8_t>(log->format);
  memcpy(record->log, pointer_to(log->location), *size);
  publish_or_free(QUARN_EFI_EVENT_LOG_TABLE_GUID, record);
}
