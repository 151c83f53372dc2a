#include "demo/tpm_log.h"

#include "demo/report.h"
#include "demo/sha256.h"
#include "freestanding/byte_order.h"

namespace {

constexpr uint32_t stub_pcr = 9;
constexpr uint32_t tagged_event = 6;
constexpr uint16_t algorithm_sha256 = 0x000B;

// The log's first event lists the algorithms.
uint32_t digest_size(const uint8_t* log, uint16_t algorithm) {
  for (uint32_t index = 0; index < read_le32(log + 56); ++index) {
    const uint8_t* entry = log + 60 + 4 * index;
    if (read_le16(entry) == algorithm) return read_le16(entry + 2);
  }
  return 0;
}

// Reports the event if it is one of the stub's, and returns the next.
const uint8_t* report_event(const char* name, const uint8_t* log, const uint8_t* event) {
  digest_text digest = {};
  const uint8_t* field = event + 12;
  for (uint32_t left = read_le32(event + 8); left > 0; --left) {
    const uint16_t algorithm = read_le16(field);
    field += 2;
    if (algorithm == algorithm_sha256) digest = to_text(std::span<const uint8_t, 32>(field, 32));
    field += digest_size(log, algorithm);
  }

  const uint8_t* data = field + 4;
  if (read_le32(event) == stub_pcr && read_le32(event + 4) == tagged_event) {
    report(name, "%.*s, SHA-256 %s", read_le32(data + 4), data + 8, digest.data());
  }
  return data + read_le32(field);
}

}  // namespace

void report_tpm_log(const uint8_t* table, const uint8_t* final_events) {
  const uint32_t size = read_le32(table);
  const uint8_t version = table[8];
  const uint8_t* log = table + 9;
  report("TPM event log", "version %u, %u bytes", version, size);
  if (version != 2 || size == 0) return;

  for (const uint8_t* event = log + 32 + read_le32(log + 28); event < log + size;) {
    event = report_event("  PCR 9 in the log", log, event);
  }
  if (final_events == nullptr) return;
  const uint8_t* event = final_events + 16;
  for (uint32_t left = read_le32(final_events + 8); left > 0; --left) {
    event = report_event("  PCR 9 in the final events", log, event);
  }
}
