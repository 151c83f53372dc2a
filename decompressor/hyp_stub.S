@ Keeps a way back into HYP mode while the image works in SVC mode. No stack, no data.
@
@ A call is HVC #0 with the function in r0 and its argument in r1. It changes only r0.

#include "cpu/macros.inc"

#define HYP_SET_VECTOR_BASE     0
#define HYP_RESTART             1
#define HYP_BAD_CALL            0x0BADCA11

#define HDCR_HPMN               0x1F
#define ICC_HSRE_SRE            (1 << 0)
#define ICC_HSRE_ENABLE         (1 << 3)

        .section .start.hyp_stub, "ax"

@ In HYP mode, installs the stub and stops HYP mode from trapping or disguising anything that SVC
@ mode does. In any other mode, does nothing. Changes r4 and r7.
routine hyp_stub_setup
        mrs     r4, cpsr
        test_hyp_mode r4
        return  ne

        adr     r7, hyp_stub_vector_table
        write_cp15 r7, HVBAR

        mov     r7, #0
        write_cp15 r7, HCR
        write_cp15 r7, HCPTR
        write_cp15 r7, HSTR
        write_cp15 r7, HSCTLR

        read_cp15 r7, HDCR
        and     r7, r7, #HDCR_HPMN
        write_cp15 r7, HDCR

        @ Nobody has run below HYP mode yet, so this may hold anything.
        read_cp15 r7, SCTLR
        orr     r7, r7, #SCTLR_CP15BEN
        bic     r7, r7, #(SCTLR_ITD | SCTLR_SED)
        bic     r7, r7, #(SCTLR_WXN | SCTLR_UWXN)
        write_cp15 r7, SCTLR

        read_cp15 r7, MIDR
        write_cp15 r7, VPIDR
        read_cp15 r7, MPIDR
        write_cp15 r7, VMPIDR

        read_cp15 r7, ID_PFR1
        tst     r7, #ID_PFR1_GIC_REGISTERS
        return  eq
        read_cp15 r7, ICC_HSRE
        orr     r7, r7, #(ICC_HSRE_SRE | ICC_HSRE_ENABLE)
        write_cp15 r7, ICC_HSRE
        armv7   isb
        read_cp15 r7, ICC_HSRE          @ secure firmware can hold SRE at 0
        tst     r7, #ICC_HSRE_SRE
        return  eq
        mov     r7, #0
        write_cp15 r7, ICH_HCR
        return
end_routine hyp_stub_setup

routine hyp_stub_trap
        cmp     r0, #HYP_RESTART
        moveq   pc, r1                  @ on ARMv7 this too follows bit 0 into Thumb state
        cmp     r0, #HYP_SET_VECTOR_BASE
        write_cp15 r1, HVBAR, eq        @ r0 already holds the result, 0
        ldrne   r0, .Lbad_call
        armv7   eret
.Lbad_call:
        .word   HYP_BAD_CALL
end_routine hyp_stub_trap

@ Makes r0 the HYP vector base. Changes r0 and r1.
routine hyp_call_set_vector_base
        mov     r1, r0
        mov     r0, #HYP_SET_VECTOR_BASE
        armv7   hvc 0
        return
end_routine hyp_call_set_vector_base

@ Continues at the address in r0, in HYP mode.
routine restart_in_hyp
        mov     r1, r0
        mov     r0, #HYP_RESTART
        armv7   hvc 0
        b       .
end_routine restart_in_hyp

        .balign HYP_VECTORS_ALIGNMENT
routine hyp_stub_vector_table
        b       .                       @ reserved
        b       .                       @ undefined instruction
        b       .                       @ hypervisor call from HYP mode
        b       .                       @ prefetch abort
        b       .                       @ data abort
        b       hyp_stub_trap           @ hypervisor call from a lower mode
        b       .                       @ IRQ
        b       .                       @ FIQ
end_routine hyp_stub_vector_table
