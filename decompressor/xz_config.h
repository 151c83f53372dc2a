// What XZ Embedded asks of its host, under the names that it uses. Included only by the library.
#pragma once

#include <stdbool.h>
#include <string.h>

#include "decompressor/boot_heap.h"
#include "xz.h"

// Single-call mode: the output is the dictionary, so no other is ever allocated.
#define XZ_DEC_SINGLE
#define XZ_DEC_ARM

#define kmalloc(size, flags) boot_heap_alloc((int32_t)(size))
#define kfree(block) boot_heap_release(block)
#define vmalloc(size) boot_heap_alloc((int32_t)(size))
#define vfree(block) boot_heap_release(block)

#define memeq(a, b, size) (memcmp(a, b, size) == 0)
#define memzero(buffer, size) memset(buffer, 0, size)

#define min(a, b) ((a) < (b) ? (a) : (b))
#define min_t(type, a, b) min((type)(a), (type)(b))

#undef __always_inline
#define __always_inline inline __attribute__((always_inline))
#define noinline_for_stack
#define NOINLINE

static inline uint32_t get_le32(const uint8_t* bytes) {
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | (uint32_t)bytes[3] << 24;
}
