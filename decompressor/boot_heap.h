// The decoder's memory: blocks are handed out upward and come free all together.
// Also included from C, through xz_config.h.
#pragma once

#include <stdint.h>  // NOLINT(modernize-deprecated-headers)

#ifdef __cplusplus
extern "C" {
#endif

extern uintptr_t boot_heap_start;
extern uintptr_t boot_heap_end;     // 0: no upper bound
extern uintptr_t boot_heap_cursor;  // 0: nothing allocated yet
extern int32_t boot_heap_live;

// Returns a block at a multiple of 8 that ends below boot_heap_end, or null. After a block has
// been refused for lack of room, so is every other until the heap is empty again.
void* boot_heap_alloc(int32_t size);

// Only counts: the heap is empty again when every block has been released.
void boot_heap_release(void* block);

#ifdef __cplusplus
}
#endif
