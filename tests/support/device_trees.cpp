/*
 * Builds flattened device trees with libfdt's sequential writer and reads the properties of a node
 * back into a map. `make_tree` drives the writer in the order it demands: reservations, root
 * properties, children, then the finish. The two functions that bend a tree start from a small
 * valid one and edit its bytes or header afterwards. Any negative libfdt result that passes
 * through `checked` becomes an exception.
 */
#include "tests/support/device_trees.h"

#include <libfdt.h>

#include <algorithm>

namespace {

int checked(int result) {
  if (result < 0) throw std::runtime_error("libfdt error " + std::to_string(result));
  return result;
}

// Leaves the node open, so that the caller can nest children in it before fdt_end_node. The root
// depends on this.
void add_node(void* tree, const std::string& name, const properties& values) {
  checked(fdt_begin_node(tree, name.c_str()));
  for (const auto& [property, value] : values) {
    void* room = nullptr;
    checked(
        fdt_property_placeholder(tree, property.c_str(), static_cast<int>(value.size()), &room));
    std::ranges::copy(value, static_cast<uint8_t*>(room));
  }
}

}  // namespace

bytes cells(const std::vector<uint32_t>& values) {
  bytes result;
  // libfdt wants big-endian cells. On a little-endian host cpu_to_fdt32(1) is 0x01000000, and
  // writing that low byte first gives 00 00 00 01.
  for (uint32_t value : values) append_le(result, cpu_to_fdt32(value), 4);
  return result;
}

bytes text_property(const std::string& text) {
  return to_bytes(text + '\0');
}

properties memory_node(const std::vector<uint32_t>& reg) {
  return {{"device_type", text_property("memory")}, {"reg", cells(reg)}};
}

bytes make_tree(const tree_description& description) {
  // Shared by all calls, so two calls must not overlap. Each result is a copy of the used part and
  // stays valid after the next call.
  static bytes buffer(0x40'0000);
  void* tree = buffer.data();
  checked(fdt_create(tree, static_cast<int>(buffer.size())));
  for (int i = 0; i < description.memory_reservations; ++i) {
    // Doubling the address keeps the 0x1000-byte entries apart: 0x10000, 0x20000, 0x40000.
    checked(fdt_add_reservemap_entry(tree, 0x10000U << i, 0x1000));
  }
  checked(fdt_finish_reservemap(tree));
  add_node(tree, "", description.root);
  for (const auto& [name, values] : description.children) {
    add_node(tree, name, values);
    checked(fdt_end_node(tree));
  }
  checked(fdt_end_node(tree));
  checked(fdt_finish(tree));
  return {buffer.begin(), buffer.begin() + fdt_totalsize(tree)};
}

bytes tree_with_endless_reservations() {
  bytes tree = make_tree({});
  // The closing entry lies right before the structure block and ends in its big-endian size, so
  // this last byte makes the size 1 and the entry no longer closes the list.
  tree.at(fdt_off_dt_struct(tree.data()) - 1) = 1;  // the size in the closing entry
  return tree;
}

bytes tree_with_moved_blocks(uint32_t reservations_by, uint32_t structure_by) {
  bytes tree = make_tree({});
  // The insertion may reallocate, so `header` is taken after it. The empty reservation list is 16
  // zero bytes. Its offset can therefore move on into the inserted zeros without copying anything,
  // as long as `reservations_by` is not above `structure_by`.
  tree.insert(tree.begin() + fdt_off_dt_struct(tree.data()), structure_by, 0);
  void* header = tree.data();
  fdt_set_off_mem_rsvmap(header, fdt_off_mem_rsvmap(header) + reservations_by);
  fdt_set_off_dt_struct(header, fdt_off_dt_struct(header) + structure_by);
  fdt_set_off_dt_strings(header, fdt_off_dt_strings(header) + structure_by);
  fdt_set_totalsize(header, fdt_totalsize(header) + structure_by);
  return tree;
}

properties properties_of(const void* tree, const std::string& path) {
  properties values;
  const int node = checked(fdt_path_offset(tree, path.c_str()));
  for (int offset = fdt_first_property_offset(tree, node); offset >= 0;
       offset = fdt_next_property_offset(tree, offset)) {
    const char* name = nullptr;
    int size = 0;
    const auto* value =
        static_cast<const uint8_t*>(fdt_getprop_by_offset(tree, offset, &name, &size));
    values[name] = {value, value + size};
  }
  return values;
}
