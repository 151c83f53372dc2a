@ Turns the data cache and the MMU or protection unit off. The instruction cache stays as it is.

#include "decompressor/cache.inc"

.macro clear_sctlr bits
        read_cp15 r0, SCTLR
        bic     r0, r0, #\bits
        write_cp15 r0, SCTLR
.endm

        .section .start.cache_off, "ax"

@ Writes nothing back and may discard dirty lines: call clean_flush_caches first.
@ Keeps r4-r8, r10, r11 and sp.
routine disable_caches
        mov     slot, #off_slot
        b       run_cpu_cache_op
end_routine disable_caches

routine mpu_v4_cache_off
        clear_sctlr (SCTLR_M | SCTLR_C | SCTLR_W)
        cp15_op DRAIN_WRITE_BUFFER
        cp15_op INVALIDATE_DCACHE
        cp15_op INVALIDATE_ICACHE
        return
end_routine mpu_v4_cache_off

routine mpu_v3_cache_off
        clear_sctlr (SCTLR_M | SCTLR_C | SCTLR_W)
        cp15_op INVALIDATE_V3_CACHE
        return
end_routine mpu_v3_cache_off

routine mmu_v4_cache_off
        clear_sctlr (SCTLR_M | SCTLR_C | SCTLR_W)
        cp15_op INVALIDATE_BOTH_CACHES
        cp15_op INVALIDATE_TLB
        return
end_routine mmu_v4_cache_off

routine mmu_v7_cache_off
        read_cp15 r1, ID_MMFR0
        clear_sctlr (SCTLR_M | SCTLR_C)
        tst     r1, #ID_MMFR0_VMSA
        cp15_op INVALIDATE_TLB, ne      @ without an MMU there is no such operation
        cp15_op INVALIDATE_BRANCH_PREDICTOR
        cp15_op CP15_DSB
        cp15_op CP15_ISB
        return
end_routine mmu_v7_cache_off
