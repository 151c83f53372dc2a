// Small device trees, written out and read back.
#pragma once

#include <map>

#include "tests/support/host.h"

using properties = std::map<std::string, bytes>;

struct tree_description {
  properties root = {};
  std::vector<std::pair<std::string, properties>> children = {};
  int memory_reservations = 0;
};

bytes cells(const std::vector<uint32_t>& values);
bytes text_property(const std::string& text);

// A node with "device_type" = "memory" and these cells as its "reg".
properties memory_node(const std::vector<uint32_t>& reg);

bytes make_tree(const tree_description& description);

// These two still pass fdt_check_header. The first has a reservation list with no end. In the
// second, zeros have moved the reservation block by one distance and all after it by the other.
bytes tree_with_endless_reservations();
bytes tree_with_moved_blocks(uint32_t reservations_by, uint32_t structure_by);

properties properties_of(const void* tree, const std::string& path);
