// Fields of the status and system control registers, for assembly and C++ alike.
#pragma once

// CPSR and SPSR
#define PSR_MODE 0x1F
#define PSR_PRIVILEGED 0x03  // User is the only mode with both of these clear
#define MODE_SVC 0x13
#define MODE_HYP 0x1A
#define PSR_F (1 << 6)  // FIQ masked
#define PSR_I (1 << 7)  // IRQ masked
#define PSR_A (1 << 8)  // asynchronous aborts masked

// SCTLR, and HSCTLR where it has the bit
#define SCTLR_M (1 << 0)        // MMU or protection unit
#define SCTLR_A (1 << 1)        // alignment check
#define SCTLR_C (1 << 2)        // data or unified cache
#define SCTLR_W (1 << 3)        // write buffer
#define SCTLR_P (1 << 4)        // 32-bit exception handlers
#define SCTLR_D (1 << 5)        // 32-bit data addresses, before ARMv7
#define SCTLR_CP15BEN (1 << 5)  // CP15 barrier operations, from ARMv7 on
#define SCTLR_ITD (1 << 7)      // IT instruction restricted
#define SCTLR_SED (1 << 8)      // SETEND disabled
#define SCTLR_I (1 << 12)       // instruction cache
#define SCTLR_RR (1 << 14)      // round-robin replacement
#define SCTLR_WXN (1 << 19)     // writable implies execute-never
#define SCTLR_UWXN (1 << 20)    // the same for what User mode may write
#define SCTLR_U (1 << 22)       // unaligned accesses as ARMv6 defines them
#define SCTLR_TRE (1 << 28)     // TEX remap
#define SCTLR_TE (1 << 30)      // exceptions are taken in Thumb state

// HVBAR has no lower bits.
#define HYP_VECTORS_ALIGNMENT 32

// Identification
#define MIDR_ARCHITECTURE \
  0x000F0000  // all set: the ID_* registers exist and describe the processor
#define ID_MMFR0_VMSA 0x0000000F
#define ID_MMFR1_WHOLE_CACHE_OPS 0x000F0000
#define ID_PFR1_GIC_REGISTERS 0xF0000000
