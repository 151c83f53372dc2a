@ The stub's system register reads; see cpu_registers.h.

#include "cpu/macros.inc"

.macro cp15_reader name, register:vararg
routine \name
        read_cp15 r0, \register
        return
end_routine \name
.endm

        .text

routine read_cpsr
        mrs     r0, cpsr
        return
end_routine read_cpsr

        cp15_reader read_sctlr, SCTLR
        cp15_reader read_hsctlr, HSCTLR
        cp15_reader read_midr, MIDR
        cp15_reader read_id_mmfr0, ID_MMFR0
