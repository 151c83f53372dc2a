@ Where the EFI stub hands over, once boot services are gone. The stub has placed the kernel clear
@ of the image, so this only has to turn the firmware's processor state into the one that
@ continue_in_place expects:
@
@   mode, MMU   unpacks in   caches                  enters the kernel
@   SVC, on     SVC          the firmware's          by a jump
@   SVC, off    SVC          enable_caches           by a jump
@   HYP, on     HYP          the firmware's          through jump_to_kernel_from_hyp
@   HYP, off    SVC          enable_caches           through the HYP stub

#include "decompressor/start.inc"

#define MACHINE_TYPE_NONE       0xFFFFFFFF

        .section .start.uefi_reentry, "ax"

@ In: r0 = kernel address, r1 = device tree, r2 = the tree's size. Never returns.
routine enter_from_efi_stub
tree_size       .req r5
saved_kernel    .req r6
        mov     kernel, r0
        mov     tree, r1
        mov     tree_size, r2

        @ The cache routines enable the CP15 barriers in SCTLR, but HYP mode goes by HSCTLR.
        mrs     r0, cpsr
        test_hyp_mode r0
        bne     1f
        read_cp15 r0, HSCTLR
        tst     r0, #SCTLR_CP15BEN
        bne     1f
        orr     r0, r0, #SCTLR_CP15BEN
        write_cp15 r0, HSCTLR
        armv7   isb

        @ Firmware need not have written the image back to memory, and this much of it runs with
        @ the caches off.
1:      address_of r0, run_cpu_cache_op
        adr     r1, uefi_stack_offset
        bl      clean_flush_caches

        mrs     r0, cpsr
        msr     spsr_cxsf, r0
        test_hyp_mode r0
        bne     .Lnot_hyp
        read_cp15 r0, HSCTLR
        tst     r0, #SCTLR_M
        beq     .Lhyp_with_mmu_off

        @ Stay in HYP mode: only there does the firmware's translation hold.
        bic     r0, r0, #SCTLR_TE       @ the vectors are ARM code
        write_cp15 r0, HSCTLR
        address_of r0, hyp_return_vectors
        write_cp15 r0, HVBAR
        armv7   isb
        b       .Ljoin

.Lhyp_with_mmu_off:
        mov     saved_kernel, kernel
        bl      hyp_stub_setup
        leave_hyp_mode
        mov     r0, #MODE_HYP
        msr     spsr_cxsf, r0
        orr     kernel, saved_kernel, #caches_off_flag
        b       .Ljoin

.Lnot_hyp:
        read_cp15 r0, SCTLR
        tst     r0, #SCTLR_M
        orreq   kernel, kernel, #caches_off_flag

.Ljoin:
        mov     r0, tree
        add     r1, tree, tree_size
        bl      clean_flush_caches

        adr     r0, uefi_stack_offset
        ldr     r1, [r0]
        add     sp, r0, r1
        mov     machine, #MACHINE_TYPE_NONE
        b       continue_in_place
end_routine enter_from_efi_stub

record uefi_stack_offset
        .word   stack_end - uefi_stack_offset
end_record uefi_stack_offset
