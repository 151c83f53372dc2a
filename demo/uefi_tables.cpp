#include "demo/uefi_tables.h"

#include <array>
#include <cstring>

#include "cpu/registers.h"
#include "demo/report.h"
#include "demo/sha256.h"
#include "demo/tpm_log.h"
#include "efi_stub/text/format.h"
#include "freestanding/byte_order.h"

namespace {

const uint8_t* bytes_at(uint32_t address) {
  return reinterpret_cast<const uint8_t*>(address);
}

// The low words of a memory descriptor.
struct region {
  uint32_t type;
  uint32_t physical;
  uint32_t virtual_start;
  uint32_t size;
  bool runtime;
};

template <typename Visitor>
void for_each_region(const uefi_memory_map& map, Visitor visit) {
  for (uint32_t index = 0; index < map.size / map.descriptor_size; ++index) {
    const uint8_t* descriptor = bytes_at(map.start + index * map.descriptor_size);
    visit(region{read_le32(descriptor), read_le32(descriptor + 8), read_le32(descriptor + 16),
                 read_le32(descriptor + 24) * 4096, (descriptor[39] & 0x80) != 0});
  }
}

const char* type_name(uint32_t type) {
  static constexpr char names[][16] = {"reserved",  "loader code",  "loader data",  "boot code",
                                       "boot data", "runtime code", "runtime data", "free",
                                       "unusable",  "ACPI reclaim", "ACPI NVS",     "device"};
  return type < std::size(names) ? names[type] : "other";
}

void report_memory_map(const uefi_memory_map& map) {
  report("memory map", "%u bytes at %#p, descriptors of %u bytes, version %u", map.size, map.start,
         map.descriptor_size, map.descriptor_version);
  for_each_region(map, [](const region& found) {
    report("  region", found.runtime ? "%#p-%#p %s, virtual %#p" : "%#p-%#p %s", found.physical,
           found.physical + found.size - 1, type_name(found.type), found.virtual_start);
  });
}

// SetVirtualAddressMap has turned the system table's own pointers into virtual addresses.
uint32_t to_physical(const uefi_memory_map& map, uint32_t address) {
  uint32_t physical = address;
  for_each_region(map, [&](const region& found) {
    if (found.runtime && address - found.virtual_start < found.size) {
      physical = found.physical + (address - found.virtual_start);
    }
  });
  return physical;
}

struct configuration_tables {
  const uint8_t* entries;
  uint32_t count;
};

const uint8_t* find(const configuration_tables& tables, const char* guid) {
  for (uint32_t index = 0; index < tables.count; ++index) {
    const uint8_t* entry = tables.entries + index * 20;
    std::array<char, 37> text;
    stub_snprintf(text.data(), text.size(), "%08X-%04X-%04X-%04X-%04X%08X", read_le32(entry),
                  read_le16(entry + 4), read_le16(entry + 6), read_be32(entry + 8) >> 16,
                  read_be32(entry + 8) & 0xFFFF, read_be32(entry + 12));
    if (strcmp(text.data(), guid) == 0) return bytes_at(read_le32(entry + 16));
  }
  return nullptr;
}

void report_tables(const configuration_tables& tables) {
  if (const uint8_t* table = find(tables, "800F683F-D08B-423A-A293-965C3C6FE2B4")) {
    report("memory map table", "%u bytes at %#p, descriptors of %u bytes, version %u",
           read_le32(table), table + 24, read_le32(table + 4), read_le32(table + 8));
  }
  if (const uint8_t* table = find(tables, "EF79E4AA-3C3D-4989-B902-07A943E550D2")) {
    report("CPU state table", "mode %#x, MMU %u before the exit; mode %#x, MMU %u after it",
           table[0] & PSR_MODE, table[4] & SCTLR_M, table[8] & PSR_MODE, table[12] & SCTLR_M);
  }
  if (const uint8_t* table = find(tables, "888EB0C6-8EDE-4FF5-A8F0-9AEE5CB977C2")) {
    constexpr uint8_t zeros[16] = {};
    report("memory reservation table", memcmp(table, zeros, sizeof(zeros)) == 0 ? "empty" : "used");
  }
  if (const uint8_t* table = find(tables, "5568E427-68FC-4F3D-AC74-CA555231CC68")) {
    const uint32_t size = read_le32(table + 4);
    report("RAM disk", "%u bytes, SHA-256 %s", size,
           sha256({bytes_at(read_le32(table)), size}).data());
  }
  if (const uint8_t* table = find(tables, "1CE1E5BC-7CEB-42F2-81E5-8AADF180F57B")) {
    report("random seed", "%u bytes", read_le32(table));  // the bytes are a secret
  }
  if (const uint8_t* table = find(tables, "E03FC20A-85DC-406E-B90E-4AB502371D95")) {
    report("framebuffer", "%ux%u, %u bits, %u bytes a line, %u bytes at %#p",
           read_le16(table + 0x12), read_le16(table + 0x14), read_le16(table + 0x16),
           read_le16(table + 0x24), read_le32(table + 0x1C), read_le32(table + 0x18));
  }
  // Firmware that has the TCG2 protocol publishes this one itself.
  const uint8_t* final_events = find(tables, "1E2ED096-30E2-4254-BD89-863BBEF82325");
  report("firmware's final events table", final_events != nullptr ? "present" : "absent");
  if (const uint8_t* table = find(tables, "20B66292-0216-4C24-986E-80D6DC4ED3EF")) {
    report_tpm_log(table, final_events);
  }
}

}  // namespace

void report_uefi(uint32_t system_table, const uefi_memory_map& map) {
  const uint8_t* table = bytes_at(system_table);
  const configuration_tables tables = {bytes_at(to_physical(map, read_le32(table + 68))),
                                       read_le32(table + 64)};
  report("system table", "\"%.8s\" at %#p, %u configuration tables", table, table, tables.count);
  report_tables(tables);
  report_memory_map(map);
}
