@ The image's last instructions: caches off, back to the boot mode, into the kernel.
@ They run with the caches off, so they lie in the range that enter_from_efi_stub cleans.

#include "decompressor/start.inc"

        .section .start.hand_off, "ax"

@ The kernel is entered from inside the exception; no exception return is made.
        .balign HYP_VECTORS_ALIGNMENT
routine hyp_return_vectors
        b       .                       @ reserved
        b       .                       @ undefined instruction
        b       jump_to_kernel_from_hyp @ hypervisor call from HYP mode
        b       .                       @ prefetch abort
        b       .                       @ data abort
        b       jump_to_kernel          @ hypervisor call from a lower mode
        b       .                       @ IRQ
        b       .                       @ FIQ
end_routine hyp_return_vectors

routine jump_to_kernel
        mov     r0, #0
        mov     r1, machine
        mov     r2, tree
        mov     pc, kernel
end_routine jump_to_kernel

@ The image never left HYP mode, so the firmware's HYP translation is still on.
routine jump_to_kernel_from_hyp
        read_cp15 r0, HSCTLR
        bic     r0, r0, #(SCTLR_M | SCTLR_C)
        write_cp15 r0, HSCTLR
        armv7   isb
        b       jump_to_kernel
end_routine jump_to_kernel_from_hyp

@ The end of continue_in_place. In: the kernel unpacked and written back to memory.
routine hand_off
        bl      disable_caches
        mrs     r0, spsr
        test_hyp_mode r0
        bne     jump_to_kernel

        adr     r0, hyp_return_vectors
        bl      hyp_call_set_vector_base        @ made in HYP mode, this call enters the kernel
        armv7   hvc 0
        b       .
end_routine hand_off
