/*
 * Hands check_memory_start a guessed start of RAM and a device tree built in memory, and compares
 * the address that comes back. The guess survives if the tree's memory contains it or if the tree
 * offers nothing usable; otherwise the lowest usable base, rounded up to 2 MiB, replaces it. Small
 * helpers build the properties and nodes that make_tree turns into a blob. Malformed and
 * misaligned blobs have tests of their own, and one table covers the contents of well-formed
 * trees.
 */
#include "decompressor/memory_start.h"

#include <gtest/gtest.h>

#include "tests/support/device_trees.h"

namespace {

using namespace std::string_literals;

constexpr uint32_t guess = 0x7800'0000;

// These go on the root node. Trees in the table that leave them out are read with one address cell
// and one size cell.
properties counts(uint32_t address_cells, uint32_t size_cells) {
  return {{"#address-cells", cells({address_cells})}, {"#size-cells", cells({size_cells})}};
}

std::pair<std::string, properties> memory(const std::vector<uint32_t>& reg) {
  return {"memory", memory_node(reg)};
}

std::pair<std::string, properties> window(const std::vector<uint32_t>& range) {
  return {"chosen", {{"quarn,usable-memory-range", cells(range)}}};
}

// The type is stored exactly as given, so the caller must include the terminating NUL if the node
// is to count as memory.
std::pair<std::string, properties> node(const std::string& type, const properties& more = {}) {
  properties values = more;
  values.insert({{"device_type", to_bytes(type)}, {"reg", cells({0x8000'0000, 0x1000})}});
  return {"bank", values};
}

TEST(MemoryStart, AnythingButATreeKeepsTheGuess) {
  const bytes tag_list = {0, 5, 0, 0, 0, 0x01, 0x00, 0x41, 0x54};
  EXPECT_EQ(check_memory_start(guess, nullptr), guess);
  EXPECT_EQ(check_memory_start(guess, tag_list.data() + 1), guess);

  // The version is a big-endian word at offset 20 of the header, so byte 23 is its low byte.
  bytes damaged = make_tree({.children = {memory({0x8000'0000, 0x1000})}});
  damaged[23] = 1;  // a version that libfdt refuses
  EXPECT_EQ(check_memory_start(guess, damaged.data()), guess);
}

// The sanitizer reports what would be a data abort with the MMU off.
TEST(MemoryStart, AMisalignedTreeIsNotWalked) {
  bytes tree = make_tree({.children = {memory({0x8000'0000, 0x1000})}});
  tree.insert(tree.begin(), 0);
  EXPECT_EQ(check_memory_start(guess, &tree[1]), guess);

  // The blob itself is aligned again. Byte 11 is the low byte of the big-endian offset at 8, so
  // now only the nodes are misaligned.
  tree.erase(tree.begin());
  ++tree[11];  // the offset of its nodes
  EXPECT_EQ(check_memory_start(guess, tree.data()), guess);
}

TEST(MemoryStart, TheTreeConfirmsOrCorrectsTheGuess) {
  // The s suffix keeps the NUL inside the string; a conversion from a plain literal would stop
  // before it.
  const std::string memory_type = "memory\0"s;
  // Ends are exclusive: 0x70000000 plus 0x08000001 reaches past the guess at 0x78000000, but one
  // byte less does not, and the range's own base is returned. A base of 0xFFE00001 would round up
  // to 4 GiB, which does not fit 32 bits, so it is passed over. With a window only the overlap
  // counts: memory from 0x78000000 to 0xB8000000 and a window from 0x90000000 to 0xA0000000 give
  // 0x90000000.
  const struct {
    const char* name;
    tree_description tree;
    // An expected guess can mean either that the tree confirmed it or that no entry was usable.
    uint32_t start;
  } cases[] = {
      {"no memory", {}, guess},
      {"contains the guess", {{}, {memory({0x7000'0000, 0x0800'0001})}}, guess},
      {"ends at the guess", {{}, {memory({0x7000'0000, 0x0800'0000})}}, 0x7000'0000},
      {"a later entry contains it", {{}, {memory({0, 0x1000, guess, 1})}}, guess},
      {"rounds up", {{}, {memory({0x8010'0000, 0x10'0000})}}, 0x8020'0000},
      {"the lowest, not the first",
       {{}, {memory({0xA000'0000, 1}), memory({0x9000'0000, 1, 0x8000'0000, 1})}},
       0x8000'0000},
      {"base 0", {{}, {memory({0, 0x1000})}}, 0},
      {"an empty entry", {{}, {memory({0, 0, 0x8000'0000, 1})}}, 0x8000'0000},
      {"a cell left over", {{}, {memory({0x8000'0000, 1, 0})}}, 0x8000'0000},
      {"the last base that rounds", {{}, {memory({0xFFE0'0000, 1})}}, 0xFFE0'0000},
      {"a base that cannot be rounded", {{}, {memory({0xFFE0'0001, 1})}}, guess},

      {"two cells each", {counts(2, 2), {memory({1, 0, 0, 1, 0, 0x8000'0000, 1, 0})}}, 0x8000'0000},
      {"only above 4 GiB", {counts(2, 2), {memory({1, 0, 0, 0x1000'0000})}}, guess},
      {"an end beyond 64 bits", {counts(1, 2), {memory({0x4000'0000, ~0U, ~0U})}}, guess},
      {"three size cells", {counts(1, 3), {memory({0, 0, 0, 1})}}, guess},
      {"no address cell", {counts(0, 1), {memory({0, 1})}}, guess},
      {"no cell at all", {counts(0, 0), {memory({0, 1})}}, guess},
      {"a short count is 1",
       {{{"#address-cells", {0, 2}}}, {memory({0x8000'0000, 1})}},
       0x8000'0000},

      {"any name will do", {{}, {node(memory_type)}}, 0x8000'0000},
      {"the name alone will not", {{}, {{"memory", {{"reg", cells({0, 1})}}}}}, guess},
      {"a type that only its padding ends", {{}, {node("memory")}}, guess},
      {"a longer type", {{}, {node("memory2\0"s)}}, guess},
      {"usable memory replaces reg",
       {{}, {node(memory_type, {{"quarn,usable-memory", cells({0x9000'0000, 1})}})}},
       0x9000'0000},
      {"also when it is empty", {{}, {node(memory_type, {{"quarn,usable-memory", {}}})}}, guess},

      {"a window overrules the guess",
       {{}, {memory({guess, 0x4000'0000}), window({0x9000'0000, 0x1000'0000})}},
       0x9000'0000},
      {"memory that only touches the window",
       {{},
        {memory({0x8000'0000, 0x1000'0000, 0xA000'0000, 1}), window({0x9000'0000, 0x1000'0000})}},
       guess},
      {"a window with an end beyond 64 bits",
       {counts(1, 2), {memory({0x9000'0000, 0, 1}), window({0x8000'0000, ~0U, ~0U})}},
       0x9000'0000},
      {"an empty window", {{}, {memory({0, 1}), window({0, 0})}}, guess},
      {"a window above 4 GiB", {counts(2, 1), {memory({0, 0, 1}), window({1, 0, 1})}}, guess},
      {"half a window is none", {{}, {memory({0, 1}), window({0x9000'0000})}}, 0},
  };
  // The temporary blob lives until the end of the full expression, so the pointer stays valid
  // during the call.
  for (const auto& [name, tree, start] : cases) {
    EXPECT_EQ(hex(check_memory_start(guess, make_tree(tree).data())), hex(start)) << name;
  }
}

}  // namespace
