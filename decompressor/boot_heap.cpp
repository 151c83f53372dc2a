#include "decompressor/boot_heap.h"

#include "freestanding/alignment.h"

uintptr_t boot_heap_start;
uintptr_t boot_heap_end;
uintptr_t boot_heap_cursor;
int32_t boot_heap_live;

void* boot_heap_alloc(int32_t size) {
  if (size < 0) return nullptr;
  const uintptr_t block = align_up(boot_heap_cursor != 0 ? boot_heap_cursor : boot_heap_start, 8);
  boot_heap_cursor = block + static_cast<uintptr_t>(size);
  if (boot_heap_end != 0 && boot_heap_cursor >= boot_heap_end) return nullptr;
  ++boot_heap_live;
  return reinterpret_cast<void*>(block);
}

void boot_heap_release([[maybe_unused]] void* block) {
  if (--boot_heap_live == 0) boot_heap_cursor = boot_heap_start;
}
