// Finds the start of RAM from the boot loader's device tree.
#pragma once

#include <cstdint>

// Returns `guess` if the tree's memory contains it, or if `tree` says nothing usable: it may be
// null or a tag list. Otherwise returns the lowest usable base, rounded up to 2 MiB.
extern "C" uint32_t check_memory_start(uint32_t guess, const void* tree);
