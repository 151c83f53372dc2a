#include "efi_stub/tables/random_seed.h"

#include <algorithm>

#include "efi_stub/firmware.h"
#include "efi_stub/text/console.h"
#include "efi_stub/uefi/rng.h"

namespace {

constexpr char16_t variable_name[] = u"RandomSeed";
constexpr uint32_t generated_size = 32;
constexpr uint32_t largest_earlier_seed = 512;

struct seed_sources {
  EFI_RNG_PROTOCOL* generator;
  uint32_t variable_size;
  std::span<uint8_t> earlier_seed;  // empty if there is none to merge
};

// The compiler may drop a memset of memory that nobody reads again, but not these stores.
void wipe(void* memory, size_t size) {
  auto* bytes = static_cast<volatile uint8_t*>(memory);
  for (size_t i = 0; i < size; ++i) bytes[i] = 0;
}

EFI_STATUS read_variable(uint32_t& size, uint8_t* buffer) {
  return runtime_services().GetVariable(variable_name, &QUARN_EFI_SEED_TABLE_GUID, nullptr, &size,
                                        buffer);
}

EFI_STATUS append_generated(EFI_RNG_PROTOCOL& generator, random_seed_record& record) {
  uint8_t* const bytes = record.seed_bytes + record.seed_size;
  EFI_STATUS status = generator.GetRNG(&generator, &EFI_RNG_ALGORITHM_RAW, generated_size, bytes);
  if (status == EFI_UNSUPPORTED) {
    status = generator.GetRNG(&generator, nullptr, generated_size, bytes);
  }
  if (status == EFI_SUCCESS) record.seed_size += generated_size;
  return status;
}

// A variable that cannot be deleted would seed the next boot too, so it is not used.
EFI_STATUS append_variable(uint32_t room, random_seed_record& record) {
  uint8_t* const bytes = record.seed_bytes + record.seed_size;
  uint32_t size = room;
  EFI_STATUS status = read_variable(size, bytes);
  if (status == EFI_SUCCESS) {
    status =
        runtime_services().SetVariable(variable_name, &QUARN_EFI_SEED_TABLE_GUID, 0, 0, nullptr);
  }
  if (status == EFI_SUCCESS) {
    record.seed_size += size;
  } else {
    wipe(bytes, room);
  }
  return status;
}

EFI_STATUS fill_and_publish(const seed_sources& sources, random_seed_record& record) {
  record.seed_size = 0;
  EFI_STATUS last_failure = EFI_NOT_FOUND;
  const auto keep_failure = [&](EFI_STATUS status) {
    if (status != EFI_SUCCESS) last_failure = status;
  };
  if (sources.generator != nullptr) keep_failure(append_generated(*sources.generator, record));
  if (sources.variable_size != 0) keep_failure(append_variable(sources.variable_size, record));
  if (record.seed_size == 0) return last_failure;

  std::ranges::copy(sources.earlier_seed, record.seed_bytes + record.seed_size);
  record.seed_size += static_cast<uint32_t>(sources.earlier_seed.size());
  return boot_services().InstallConfigurationTable(&QUARN_EFI_SEED_TABLE_GUID, &record);
}

EFI_STATUS publish_new_record(const seed_sources& sources) {
  const uint64_t wanted = uint64_t{sources.variable_size} + sizeof(random_seed_record) +
                          sources.earlier_seed.size() +
                          (sources.generator != nullptr ? generated_size : 0);
  // No firmware grants the largest size, so a sum that does not fit fails like any other.
  const auto size = static_cast<uint32_t>(std::min<uint64_t>(wanted, UINT32_MAX));

  random_seed_record* record = nullptr;
  EFI_STATUS status = allocate_pool(EfiACPIReclaimMemory, size, record);
  if (status != EFI_SUCCESS) {
    log_message(LOG_WARNING "Failed to allocate memory for RNG seed.\n");
    return status;
  }
  status = fill_and_publish(sources, *record);
  if (status != EFI_SUCCESS) {
    wipe(record, size);
    free_pool(record);
    log_message(LOG_WARNING "Failed to obtain seed from EFI_RNG_PROTOCOL or EFI variable\n");
  }
  return status;
}

}  // namespace

EFI_STATUS install_random_seed() {
  seed_sources sources = {};
  EFI_STATUS status = locate_protocol(EFI_RNG_PROTOCOL_GUID, sources.generator);
  read_variable(sources.variable_size, nullptr);
  if (sources.generator == nullptr && sources.variable_size == 0) return status;

  auto* earlier =
      static_cast<random_seed_record*>(find_configuration_table(QUARN_EFI_SEED_TABLE_GUID));
  if (earlier != nullptr && earlier->seed_size <= largest_earlier_seed) {
    sources.earlier_seed = {earlier->seed_bytes, earlier->seed_size};
  }

  status = publish_new_record(sources);
  if (status != EFI_SUCCESS) {
    if (earlier != nullptr) log_message(LOG_WARNING "Retaining bootloader-supplied seed only");
  } else if (!sources.earlier_seed.empty()) {
    wipe(sources.earlier_seed.data(), sources.earlier_seed.size());
    free_pool(earlier);
  }
  return status;
}

EFI_STATUS read_firmware_rng(uint32_t size, uint8_t* buffer) {
  EFI_RNG_PROTOCOL* generator = nullptr;
  const EFI_STATUS status = locate_protocol(EFI_RNG_PROTOCOL_GUID, generator);
  return status != EFI_SUCCESS ? status : generator->GetRNG(generator, nullptr, size, buffer);
}
