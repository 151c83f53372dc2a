@ The demo kernel's entry. It runs on every processor that the image runs on, at any address.

#include "cpu/macros.inc"

        .section .start, "ax"

routine demo_start
        b       1f
        .word   demo_end                @ the bytes that the seal covers, and so its offset
1:      adr     r3, demo_start
        mov     sp, r3                  @ the section table below us has done its job
        push    {r0-r3}                 @ an entry_state
        mov     r0, sp
        b       demo_main
end_routine demo_start

@ In: r0 = operation, r1 = argument.
routine semihosting_call
        push    {r4, lr}                @ on hardware the call overwrites lr
        svc     #SEMIHOSTING_CALL
        pop     {r4, pc}
end_routine semihosting_call
