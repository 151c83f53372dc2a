@ Chooses a processor's cache routines by its main ID register.

#include "decompressor/cache.inc"

.macro cpu_slot target
        .ifc    \target, none
        return
        .else
        b       \target
        .endif
.endm

.macro cpu value, mask, on, off, flush
        .word   \value, \mask
        cpu_slot \on
        cpu_slot \off
        cpu_slot \flush
.endm

        .section .start.cache_dispatch, "ax"

@ Jumps into `slot` of the first row that matches, with `midr` and `zero` set. Entered by a jump, so
@ that the row's routine returns to the original caller. Changes r1, r2, r9 and r12.
routine run_cpu_cache_op
row             .req r12
        read_cp15 midr, MIDR
        adr     row, cpu_cache_op_table
1:      ldr     r1, [row, #midr_value]
        ldr     r2, [row, #midr_mask]
        eor     r1, r1, midr
        ands    zero, r1, r2
        addeq   pc, row, slot
        add     row, row, #row_size
        b       1b
end_routine run_cpu_cache_op

        .global row_size, on_slot       @ for cmake/check_image.cmake

record cpu_cache_op_table
        @ ARM: before the ARM7; ARM700 and ARM710; ARM720T; ARM740T; ARM940T and ARM946; ARM926
        cpu     0x41000000, 0xFF00F000, none, none, none
        cpu     0x41007000, 0xFFF8FE00, none, none, none
        cpu     0x41807200, 0xFFFFFF00, mmu_v4_cache_on, mmu_v4_cache_off, none
        cpu     0x41007400, 0xFF00FF00, mpu_v3_cache_on, mpu_v3_cache_off, mpu_v3_cache_flush
        cpu     0x41009400, 0xFF00FF00, mpu_v4_cache_on, mpu_v4_cache_off, mpu_v4_cache_flush
        cpu     0x41069260, 0xFF0FFFF0, mmu_v4_cache_on, mmu_v4_cache_off, test_clean_cache_flush

        @ Any other ID in the ARM7 format, which has no architecture field for the rows below
        cpu     0x00007000, 0x0000F000, none, none, none

        @ Digital Equipment SA-110 and SA-1100; Intel SA-1110
        cpu     0x4401A100, 0xFFFFFFE0, mmu_v4_cache_on, mmu_v4_cache_off, read_evict_cache_flush
        cpu     0x6901B110, 0xFFFFFFF0, mmu_v4_cache_on, mmu_v4_cache_off, read_evict_cache_flush

        @ Marvell ARMv5TE: parts 0x69x; parts 0x8xx; the rest
        cpu     0x56056900, 0xFFFFFF00, mmu_v4_cache_on, mmu_v4_cache_off, read_evict_cache_flush
        cpu     0x56158000, 0xFFFFF000, mmu_v4_cache_on, mmu_v4_cache_off, test_clean_cache_flush
        cpu     0x56050000, 0xFF0F0000, mmu_v4_cache_on, mmu_v4_cache_off, test_clean_cache_flush

        @ Implementer 0x66, part 0x526
        cpu     0x66015261, 0xFF01FFF1, mmu_v4_invalidating_cache_on, mmu_v4_cache_off, \
                                        whole_clean_cache_flush

        @ By architecture: ARMv4T; ARMv5TE; ARMv5TEJ; ARMv6; the CPUID scheme (ARMv7, late ARM11)
        cpu     0x00020000, 0x000F0000, mmu_v4_cache_on, mmu_v4_cache_off, read_evict_cache_flush
        cpu     0x00050000, 0x000F0000, mmu_v4_cache_on, mmu_v4_cache_off, read_evict_cache_flush
        cpu     0x00060000, 0x000F0000, mmu_v4_cache_on, mmu_v4_cache_off, test_clean_cache_flush
        cpu     0x0007B000, 0x000FF000, mmu_v6_cache_on, mmu_v4_cache_off, mmu_v6_cache_flush
        cpu     0x000F0000, 0x000F0000, mmu_v7_cache_on, mmu_v7_cache_off, mmu_v7_cache_flush

        @ Matches every processor, and so ends the search. The caches stay as they were found.
        cpu     0x00000000, 0x00000000, none, none, none
end_record cpu_cache_op_table
