@ Writes the data cache back to memory and drops stale instructions. The caches stay on.

#include "decompressor/cache.inc"

#define LAST_SEGMENT            (7 << 5)
#define SEGMENT_STEP            (1 << 5)
#define LAST_INDEX              (63 << 26)
#define INDEX_STEP              (1 << 26)

@ The cache type register before ARMv7 ...
#define CTR_DSIZE_SHIFT         18
#define CTR_DSIZE_MASK          7
#define CTR_DSIZE_AND_A_HALF    (1 << 14)
#define CTR_DLINE_SHIFT         12
#define CTR_DLINE_MASK          3
@ ... and from ARMv7 on.
#define CTR_DMINLINE_SHIFT      16
#define CTR_DMINLINE_MASK       15

@ For a processor without that register.
#define DEFAULT_EVICT_SIZE      0x10000
#define DEFAULT_LINE_SIZE       32
#define LONGEST_LINE_SIZE       64

range_start     .req r0
line_size       .req r10
range_end       .req r11

@ With caches_off_flag set, drops stale instructions and returns. There is no data to write back,
@ but the instruction cache may hold what lay where the image has just copied itself.
.macro only_icache_if_caches_off
        tst     kernel, #caches_off_flag
        cp15_op INVALIDATE_ICACHE, ne
        return  ne
.endm

@ \reg = \unit << (a field of the cache type register in r1). Changes r12.
.macro scale_by_ctr_field reg, unit, shift, mask
        mov     r12, r1, lsr #\shift
        and     r12, r12, #\mask
        mov     \reg, #\unit
        mov     \reg, \reg, lsl r12
.endm

        .section .start.cache_flush, "ax"

@ Writes at least [r0, r1) back to memory, unless caches_off_flag is set. An end of 0 is the top of
@ the address space. Keeps r4-r8 and sp.
routine clean_flush_caches
        mov     range_end, r1           @ the dispatcher overwrites r1
        mov     slot, #flush_slot
        b       run_cpu_cache_op
end_routine clean_flush_caches

@ Not every core's cache has this shape, which is why mpu_v4_cache_on lets no line get dirty.
routine mpu_v4_cache_flush
        only_icache_if_caches_off
        mov     r0, #LAST_SEGMENT
1:      orr     r1, r0, #LAST_INDEX
2:      write_cp15 r1, CLEAN_INVALIDATE_BY_INDEX
        subs    r1, r1, #INDEX_STEP
        bhs     2b
        subs    r0, r0, #SEGMENT_STEP
        bhs     1b
        cp15_op INVALIDATE_ICACHE
        cp15_op DRAIN_WRITE_BUFFER
        return
end_routine mpu_v4_cache_flush

@ This cache writes through, so there is nothing to clean.
routine mpu_v3_cache_flush
        tst     kernel, #caches_off_flag
        return  ne
        cp15_op INVALIDATE_V3_CACHE
        return
end_routine mpu_v3_cache_flush

routine whole_clean_cache_flush
        only_icache_if_caches_off
        cp15_op CLEAN_INVALIDATE_DCACHE
        cp15_op INVALIDATE_ICACHE
        cp15_op DRAIN_WRITE_BUFFER
        return
end_routine whole_clean_cache_flush

routine test_clean_cache_flush
        only_icache_if_caches_off
1:      read_cp15 APSR_nzcv, TEST_CLEAN_INVALIDATE_DCACHE
        bne     1b
        cp15_op INVALIDATE_ICACHE
        cp15_op DRAIN_WRITE_BUFFER
        return
end_routine test_clean_cache_flush

@ Pushes the dirty lines out by reading twice the cache's size, from here on: that is sure to be
@ mapped.
routine read_evict_cache_flush
evict_size      .req r3
        only_icache_if_caches_off
        mov     evict_size, #DEFAULT_EVICT_SIZE
        mov     line_size, #DEFAULT_LINE_SIZE
        read_cp15 r1, CTR
        cmp     r1, midr                @ an ID register that is missing reads as MIDR
        beq     1f
        scale_by_ctr_field evict_size, 0x400, CTR_DSIZE_SHIFT, CTR_DSIZE_MASK
        tst     r1, #CTR_DSIZE_AND_A_HALF
        addne   evict_size, evict_size, evict_size, lsr #1
        scale_by_ctr_field line_size, 8, CTR_DLINE_SHIFT, CTR_DLINE_MASK

1:      adr     r0, read_evict_cache_flush
        bic     r0, r0, #(LONGEST_LINE_SIZE - 1)
2:      ldr     r1, [r0], line_size
        subs    evict_size, evict_size, line_size
        bne     2b
        cp15_op INVALIDATE_ICACHE
        cp15_op INVALIDATE_DCACHE
        cp15_op DRAIN_WRITE_BUFFER
        return
        .unreq  evict_size
end_routine read_evict_cache_flush

routine mmu_v6_cache_flush
        tst     kernel, #caches_off_flag
        cp15_op CLEAN_INVALIDATE_DCACHE, eq
        cp15_op INVALIDATE_ICACHE
        cp15_op CLEAN_INVALIDATE_UNIFIED_CACHE, eq
        cp15_op DRAIN_WRITE_BUFFER
        return
end_routine mmu_v6_cache_flush

routine mmu_v7_cache_flush
line            .req r0
last_line       .req r11
        enable_cp15_barriers
        tst     kernel, #caches_off_flag
        bne     .Ldata_done
        read_cp15 r1, ID_MMFR1
        tst     r1, #ID_MMFR1_WHOLE_CACHE_OPS
        cp15_op CLEAN_INVALIDATE_DCACHE, ne
        bne     .Ldata_done

        read_cp15 r1, CTR
        scale_by_ctr_field line_size, 4, CTR_DMINLINE_SHIFT, CTR_DMINLINE_MASK
        cmp     range_start, range_end
        beq     .Ldata_done
        sub     r1, line_size, #1
        bic     line, range_start, r1
        sub     last_line, range_end, #1
        bic     last_line, last_line, r1
1:      write_cp15 line, CLEAN_INVALIDATE_BY_ADDRESS
        cmp     line, last_line         @ before the step, which may wrap at 4 GiB
        add     line, line, line_size
        blo     1b

.Ldata_done:
        cp15_op CP15_DSB
        cp15_op INVALIDATE_ICACHE
        cp15_op CP15_DSB
        cp15_op CP15_ISB
        return
        .unreq  line
        .unreq  last_line
end_routine mmu_v7_cache_flush
