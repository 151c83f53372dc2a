@ Turns the caches on. Data is cached only under an MMU or a protection unit, so this also sets up
@ a flat section map, or one region over all memory.

#include "decompressor/cache.inc"

#define REGION_WHOLE_4_GIB      0x3F    /* base 0, the largest size, enabled */
#define REGION_7                0x80
#define REGION_7_FULL_ACCESS    0xC000

#define SECTION_SHIFT           20
#define SECTION_SIZE            (1 << SECTION_SHIFT)
#define SECTION                 0x002
#define SECTION_B               0x004
#define SECTION_C               0x008
#define SECTION_BIT_4           0x010   /* must be set before ARMv6; execute-never on ARMv7 */
#define SECTION_FULL_ACCESS     0xC00
#define SECTION_UNCACHED        (SECTION | SECTION_BIT_4)
#define SECTION_CACHED_V4       (SECTION | SECTION_B | SECTION_C | SECTION_BIT_4)
#define SECTION_CACHED_V7       (SECTION | SECTION_B | SECTION_C)

#define RAM_WINDOW_SIZE         0x10000000
#define RAM_WINDOW_ALIGN_SHIFT  18
#define TABLE_ALIGN_SHIFT       14

#define DACR_ALL_MANAGER        0xFFFFFFFF
#define DACR_DOMAIN_0_CLIENT    0xFFFFFFFD      /* so that execute-never is honoured */
#define TTBCR_EAE               0x80000000
#define TTBCR_PD0               0x10
#define TTBCR_N                 0x07

table           .req r3
section_flags   .req r6
caller          .req r12                @ the return address, while a routine calls another

.macro align_down reg, from, shift
        mov     \reg, \from, lsr #\shift
        mov     \reg, \reg, lsl #\shift
.endm

@ Writes the entry that maps the section at \base to itself. Changes r1.
.macro map_section base, flags
        orr     r1, \base, \flags
        orr     r1, r1, #SECTION_FULL_ACCESS
        str     r1, [table, \base, lsr #(SECTION_SHIFT - 2)]
.endm

        .section .start.cache_on, "ax"

@ In: `kernel`, below which the section table goes. Keeps r4, r5, r7, r8 and sp.
routine enable_caches
        mov     slot, #on_slot
        b       run_cpu_cache_op
end_routine enable_caches

routine mpu_v4_cache_on
        mov     r0, #REGION_WHOLE_4_GIB
        write_cp15 r0, MPU_DATA_REGION_7
        write_cp15 r0, MPU_INSTRUCTION_REGION_7
        mov     r0, #REGION_7
        write_cp15 r0, MPU_DATA_CACHEABLE
        write_cp15 r0, MPU_INSTRUCTION_CACHEABLE
        write_cp15 zero, MPU_BUFFERABLE @ write-through: the flush may miss part of the cache
        mov     r0, #REGION_7_FULL_ACCESS
        write_cp15 r0, MPU_INSTRUCTION_PERMISSIONS
        write_cp15 r0, MPU_DATA_PERMISSIONS

        cp15_op DRAIN_WRITE_BUFFER
        cp15_op INVALIDATE_ICACHE
        cp15_op INVALIDATE_DCACHE
        read_cp15 r0, SCTLR
        orr     r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W | SCTLR_D)
        orr     r0, r0, #SCTLR_I
        write_cp15 r0, SCTLR
        cp15_op INVALIDATE_ICACHE
        cp15_op INVALIDATE_DCACHE
        return
end_routine mpu_v4_cache_on

routine mpu_v3_cache_on
        mov     r0, #REGION_WHOLE_4_GIB
        write_cp15 r0, MPU_DATA_REGION_7
        mov     r0, #REGION_7
        write_cp15 r0, MPU_DATA_CACHEABLE
        write_cp15 r0, MPU_BUFFERABLE
        mov     r0, #REGION_7_FULL_ACCESS
        write_cp15 r0, MPU_DATA_PERMISSIONS

        cp15_op INVALIDATE_V3_CACHE
        read_cp15 r0, SCTLR
        orr     r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W)
        write_cp15 r0, SCTLR
        cp15_op INVALIDATE_V3_CACHE
        return
end_routine mpu_v3_cache_on

@ Maps all 4 GiB to themselves. The 256 MiB from the kernel's base and the two sections of the
@ image's code get `section_flags`; the rest may be devices and is left uncached.
@ In: `kernel`, `section_flags`. Out: `table`. Changes r0, r1, r9 and r10.
routine build_section_map
base            .req r0
window          .req r9
flags           .req r10
        sub     table, kernel, #SECTION_TABLE_SIZE
        align_down table, table, TABLE_ALIGN_SHIFT
        align_down window, table, RAM_WINDOW_ALIGN_SHIFT

        @ The window's end is never computed, so it cannot wrap at 4 GiB.
        mov     base, #0
1:      mov     flags, #SECTION_UNCACHED
        subs    r1, base, window
        blo     2f
        cmp     r1, #RAM_WINDOW_SIZE
        movlo   flags, section_flags
2:      map_section base, flags
        adds    base, base, #SECTION_SIZE
        bcc     1b

        @ Counted from the first instruction, not from here: a section boundary may lie between,
        @ and on ARMv7 an uncached section cannot be executed.
        address_of base, boot_start
        align_down base, base, SECTION_SHIFT
        map_section base, section_flags
        adds    base, base, #SECTION_SIZE
        return  cs                      @ that was the last section
        map_section base, section_flags
        return
        .unreq  base
        .unreq  window
        .unreq  flags
end_routine build_section_map

routine mmu_v6_cache_on
        read_cp15 r0, SCTLR
        bic     r0, r0, #SCTLR_A
        orr     r0, r0, #SCTLR_U
        write_cp15 r0, SCTLR
end_routine mmu_v6_cache_on             @ falls through

routine mmu_v4_cache_on
        mov     caller, lr
        mov     section_flags, #SECTION_CACHED_V4
        bl      build_section_map
        cp15_op DRAIN_WRITE_BUFFER
        cp15_op INVALIDATE_TLB
        read_cp15 r0, SCTLR
        orr     r0, r0, #(SCTLR_I | SCTLR_RR)
        orr     r0, r0, #(SCTLR_P | SCTLR_D)
        bl      mmu_v4_enable
        cp15_op INVALIDATE_TLB
        mov     pc, caller
end_routine mmu_v4_cache_on

routine mmu_v4_invalidating_cache_on
        mov     caller, lr
        mov     section_flags, #SECTION_CACHED_V4
        bl      build_section_map
        cp15_op INVALIDATE_BOTH_CACHES
        cp15_op DRAIN_WRITE_BUFFER
        cp15_op INVALIDATE_TLB
        read_cp15 r0, SCTLR
        orr     r0, r0, #SCTLR_I
        bl      mmu_v4_enable
        cp15_op INVALIDATE_TLB
        mov     pc, caller
end_routine mmu_v4_invalidating_cache_on

routine mmu_v7_cache_on
has_mmu         .req r11
        enable_cp15_barriers
        mov     caller, lr
        read_cp15 has_mmu, ID_MMFR0
        ands    has_mmu, has_mmu, #ID_MMFR0_VMSA
        movne   section_flags, #SECTION_CACHED_V7
        blne    build_section_map
        cp15_op CP15_DSB

        cmp     has_mmu, #0             @ from here on, "ne" means "with an MMU"
        cp15_op INVALIDATE_TLB, ne
        cp15_op CP15_DSB, ne            @ only this completes the invalidation
        read_cp15 r0, SCTLR
        bic     r0, r0, #SCTLR_TRE
        bic     r0, r0, #SCTLR_A
        orr     r0, r0, #(SCTLR_I | SCTLR_RR)
        orr     r0, r0, #(SCTLR_C | SCTLR_W | SCTLR_P | SCTLR_CP15BEN)
        orr     r0, r0, #SCTLR_U
        beq     1f

        orr     r0, r0, #SCTLR_M
        read_cp15 r10, TTBCR
        bic     r10, r10, #TTBCR_EAE
        bic     r10, r10, #(TTBCR_PD0 | TTBCR_N)
        write_cp15 table, TTBR0
        mov     r1, #DACR_DOMAIN_0_CLIENT
        write_cp15 r1, DACR
        write_cp15 r10, TTBCR

1:      cp15_op CP15_ISB
        write_cp15 r0, SCTLR
        read_cp15 r0, SCTLR
        cp15_op CP15_ISB
        mov     pc, caller
        .unreq  has_mmu
end_routine mmu_v7_cache_on

@ Writes r0 to SCTLR with the MMU, data cache and write buffer on. In: `table`. Changes r0 and r1.
routine mmu_v4_enable
        orr     r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W)
        write_cp15 table, TTBR0
        mov     r1, #DACR_ALL_MANAGER
        write_cp15 r1, DACR
        b       1f

        @ One cache line, so that nothing is fetched while translation comes on. These processors
        @ have no barrier instruction: the return waits because it depends on the value read back.
        .balign 32
1:      write_cp15 r0, SCTLR
        read_cp15 r0, SCTLR
        and     r0, r0, #0
        add     pc, lr, r0
end_routine mmu_v4_enable
