#include "demo/device_tree.h"

#include <libfdt.h>

#include <optional>

#include "demo/report.h"
#include "demo/uefi_tables.h"
#include "freestanding/byte_order.h"

namespace {

constexpr uint32_t first_tag_id = 0x5441'0001;

// The low word of a property that has exactly `size` bytes.
std::optional<uint32_t> number(const void* tree, int node, const char* name, int size) {
  int length = 0;
  const auto* value = static_cast<const uint8_t*>(fdt_getprop(tree, node, name, &length));
  if (value == nullptr || length != size) return std::nullopt;
  return read_be32(value + size - 4);
}

void report_uefi_properties(const void* tree, int chosen) {
  const auto system_table = number(tree, chosen, "quarn,uefi-system-table", 8);
  const auto start = number(tree, chosen, "quarn,uefi-mmap-start", 8);
  const auto size = number(tree, chosen, "quarn,uefi-mmap-size", 4);
  const auto descriptor_size = number(tree, chosen, "quarn,uefi-mmap-desc-size", 4);
  const auto version = number(tree, chosen, "quarn,uefi-mmap-desc-ver", 4);
  if (system_table && start && size && descriptor_size && version) {
    report_uefi(*system_table, {*start, *size, *descriptor_size, *version});
  }
}

// Only the bridges on bus 0 of a host with memory-mapped configuration space, as QEMU's is.
void report_pci_bridges(const void* tree) {
  const int host = fdt_node_offset_by_compatible(tree, -1, "pci-host-ecam-generic");
  int length = 0;
  const auto* reg = static_cast<const uint8_t*>(fdt_getprop(tree, host, "reg", &length));
  if (reg == nullptr || length != 16 || read_be32(reg) != 0) return;

  for (uint32_t device = 0; device < 32; ++device) {
    const auto* config = reinterpret_cast<volatile uint32_t*>(read_be32(reg + 4) + (device << 15));
    const bool is_bridge = config[2] >> 16 == 0x0604;
    if (!is_bridge) continue;
    report("PCI bridge", "device %u, bus mastering %s", device,
           (config[1] & 4) != 0 ? "on" : "off");
  }
}

void report_device_tree(const void* tree) {
  report("boot data", "device tree of %u bytes, %d memory reservations", fdt_totalsize(tree),
         fdt_num_mem_rsv(tree));

  const int chosen = fdt_path_offset(tree, "/chosen");
  if (const void* line = fdt_getprop(tree, chosen, "bootargs", nullptr); line != nullptr) {
    report("command line", "%s", line);
  }
  report_uefi_properties(tree, chosen);
  report_pci_bridges(tree);
}

}  // namespace

void report_boot_data(const uint8_t* data) {
  if (data != nullptr && fdt_check_header(data) == 0) {
    report_device_tree(data);
  } else if (data != nullptr && read_le32(data + 4) == first_tag_id) {
    report("boot data", "tag list");
  } else {
    report("boot data", "none");
  }
}
