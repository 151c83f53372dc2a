// Called by boot_start with a stack and nothing else: the global offset table is not fixed up, the
// zero-initialised data is not cleared, and the MMU may be off. Every doubt keeps the guess.

#include "decompressor/memory_start.h"

#include <libfdt.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>

#include "freestanding/alignment.h"
#include "freestanding/byte_order.h"
#include "image/layout.h"

namespace {

using cells = std::span<const fdt32_t>;

// How many cells make the address and the size of one entry.
struct entry_format {
  uint32_t address_cells;
  uint32_t size_cells;
};

// [base, end). It begins below 4 GiB and may reach beyond.
struct region {
  uint32_t base;
  uint64_t end;
};

constexpr uint32_t highest_kernel_base = align_down(UINT32_MAX, KERNEL_BASE_ALIGNMENT);

// libfdt's node walk loads whole words without asking where they lie, and here that would abort.
bool is_walkable_tree(const void* tree) {
  return tree != nullptr && is_word_aligned(tree) && read_be32(tree) == FDT_MAGIC &&
         fdt_off_dt_struct(tree) % sizeof(fdt32_t) == 0;
}

// The whole cells of a property. Their address is null if the property is missing.
cells property_cells(const void* tree, int node, const char* name) {
  int length = 0;
  const auto* value = static_cast<const fdt32_t*>(fdt_getprop(tree, node, name, &length));
  if (value == nullptr) return {};
  return {value, static_cast<size_t>(length) / sizeof(fdt32_t)};
}

cells path_property_cells(const void* tree, const char* path, const char* name) {
  const int node = fdt_path_offset(tree, path);
  return node < 0 ? cells{} : property_cells(tree, node, name);
}

uint32_t dt_root_cell_count(const void* tree, const char* name) {
  const cells value = path_property_cells(tree, "/", name);
  return value.empty() ? 1 : read_be32(value.data());
}

uint64_t dt_cells_value(const fdt32_t* first, uint32_t count) {
  const uint64_t value = read_be32(first);
  return count == 1 ? value : value << 32 | read_be32(first + 1);
}

uint32_t entry_cells(entry_format format) {
  return format.address_cells + format.size_cells;
}

bool is_readable_count(uint32_t count) {
  return count == 1 || count == 2;
}

// Nothing for an entry that is empty or begins above 4 GiB.
std::optional<region> read_entry(cells entry, entry_format format) {
  const uint64_t base = dt_cells_value(entry.data(), format.address_cells);
  const uint64_t size = dt_cells_value(entry.data() + format.address_cells, format.size_cells);
  if (size == 0 || base > UINT32_MAX) return std::nullopt;
  return region{static_cast<uint32_t>(base), base + std::min(size, UINT64_MAX - base)};
}

// The entries of a memory node; none for any other node.
cells memory_entries(const void* tree, int node) {
  static constexpr char memory[] = "memory";
  int length = 0;
  const void* type = fdt_getprop(tree, node, "device_type", &length);
  if (type == nullptr || static_cast<size_t>(length) < sizeof(memory)) return {};
  if (memcmp(type, memory, sizeof(memory)) != 0) return {};

  const cells usable = property_cells(tree, node, "quarn,usable-memory");
  return usable.data() != nullptr ? usable : property_cells(tree, node, "reg");
}

// Nothing if the guess is to stand: without a window the memory contains it, or there is no memory.
std::optional<uint32_t> lowest_usable_base(const void* tree, entry_format format,
                                           const std::optional<region>& window, uint32_t guess) {
  std::optional<uint32_t> best;
  for (int node = fdt_next_node(tree, -1, nullptr); node >= 0;
       node = fdt_next_node(tree, node, nullptr)) {
    for (cells rest = memory_entries(tree, node); rest.size() >= entry_cells(format);
         rest = rest.subspan(entry_cells(format))) {
      std::optional<region> memory = read_entry(rest, format);
      if (!memory) continue;
      if (window) {
        memory = region{std::max(memory->base, window->base), std::min(memory->end, window->end)};
        if (memory->base >= memory->end) continue;
      } else if (memory->base <= guess && guess < memory->end) {
        return std::nullopt;
      }
      if (!best || memory->base < *best) best = memory->base;
    }
  }
  return best;
}

}  // namespace

uint32_t check_memory_start(uint32_t guess, const void* tree) {
  if (!is_walkable_tree(tree)) return guess;

  const entry_format format = {dt_root_cell_count(tree, "#address-cells"),
                               dt_root_cell_count(tree, "#size-cells")};
  if (!is_readable_count(format.address_cells) || !is_readable_count(format.size_cells)) {
    return guess;
  }

  std::optional<region> window;
  if (const cells range = path_property_cells(tree, "/chosen", "quarn,usable-memory-range");
      range.size() >= entry_cells(format)) {
    window = read_entry(range, format);
    if (!window) return guess;
  }

  const std::optional<uint32_t> base = lowest_usable_base(tree, format, window, guess);
  return base && *base <= highest_kernel_base ? align_up(*base, KERNEL_BASE_ALIGNMENT) : guess;
}
