@ From a boot loader's jump to the unpacked kernel. Runs at any address, at first with no stack and
@ with the MMU off, and may find that it lies where the kernel belongs.
@
@   boot_start          get to SVC mode, place the kernel, turn the caches on if that is safe yet
@   restart_point       if the kernel would overwrite the image, move above it and start over
@   continue_in_place   make compiled code runnable and unpack; the UEFI path joins here

#include "decompressor/start.inc"

#define SEMIHOSTING_ENTER_SVC   0x17

#define RAM_GUESS_MASK          0xF8000000      /* 128 MiB */
#define CACHE_ON_MARGIN         (0x100000 + SECTION_TABLE_SIZE)
#define COPY_BLOCK_SIZE         32              /* also keeps the HYP vector tables aligned */
#define COPY_ALIGNMENT          0x100

@ Points sp at the running image's stack and leaves the end of its file data in r1. Changes r0, r2.
.macro find_stack_and_file_end
        adr     r2, restart_offsets
        ldmia   r2, {r0, r1}
        add     sp, r2, r0
        add     r1, r2, r1
.endm

@ Reads inflated_size_trailer, which need not be aligned, into r1. Changes r0, r2.
.macro read_kernel_size
        adr     r2, trailer_offset
        ldr     r0, [r2]
        ldrb    r1, [r2, r0]!
        .irp    byte, 1, 2, 3
        ldrb    r0, [r2, #\byte]
        orr     r1, r1, r0, lsl #(8 * \byte)
        .endr
.endm

        .section .start.boot, "ax"

@ In: r1 = machine type, r2 = device tree or tag list; any mode, ARM state. Never returns.
routine boot_start
boot_mode       .req r5                 @ not r8 or above: FIQ mode has its own of those
saved_tree      .req r6
        mrs     boot_mode, cpsr
        bl      hyp_stub_setup
        mov     machine, r1
        mov     saved_tree, r2

        tst     boot_mode, #PSR_PRIVILEGED
        moveq   r0, #SEMIHOSTING_ENTER_SVC      @ only a debugger starts an image in User mode
        svceq   #SEMIHOSTING_CALL

        mrs     r0, cpsr
        test_hyp_mode r0
        bne     1f
        leave_hyp_mode
        b       2f
1:      msr     cpsr_c, #(MODE_SVC | PSR_I | PSR_F)
2:      msr     spsr_cxsf, boot_mode
        mov     tree, saved_tree
        .unreq  boot_mode
        .unreq  saved_tree

        find_stack_and_file_end
        and     r0, pc, #RAM_GUESS_MASK
        mov     r1, tree
        bl      check_memory_start
        add     kernel, r0, #TEXT_OFFSET

        @ Turning the caches on writes the section table just below the kernel. If that could hit
        @ the image, wait until the image has moved.
        adr     r0, restart_point - 8
        ldr     r1, cache_on_bound
        add     r1, r0, r1
        cmp     r0, kernel
        cmplo   kernel, r1
        orrlo   kernel, kernel, #caches_off_flag
        blhs    enable_caches
end_routine boot_start                  @ falls through

@ Runs where the image was loaded and, after a relocation, once more in the copy.
routine restart_point
source          .req r5
destination     .req r6
kernel_end      .req r9
copy_size       .req r10
        find_stack_and_file_end
        adr     source, restart_point
        bic     source, source, #(COPY_BLOCK_SIZE - 1)
        sub     copy_size, r1, source
        read_kernel_size
        bic     r3, kernel, #caches_off_flag
        add     kernel_end, r3, r1

        add     r0, sp, #(BOOT_HEAP_SIZE + SECTION_TABLE_SIZE)
        cmp     r3, r0
        bhs     continue_in_place       @ the kernel and its table lie above the heap
        adr     r0, continue_in_place
        cmp     kernel_end, r0
        bls     continue_in_place       @ the kernel overwrites only code that has already run

        @ The kernel ends past continue_in_place, so this is clear of all that still runs here.
        add     destination, kernel_end, #(RELOCATION_CODE_LIMIT + COPY_ALIGNMENT)
        bic     destination, destination, #(COPY_ALIGNMENT - 1)

        @ The copy may overwrite the HYP stub, so it has to be told first.
        mrs     r0, spsr
        test_hyp_mode r0
        address_of r0, hyp_stub_vector_table
        sub     r0, r0, source
        add     r0, r0, destination
        bleq    hyp_call_set_vector_base

        @ From the top down, because the copy may overlap the original.
        add     copy_size, copy_size, #(COPY_BLOCK_SIZE - 1)
        bic     copy_size, copy_size, #(COPY_BLOCK_SIZE - 1)
        add     lr, source, copy_size
        add     destination, destination, copy_size
        .unreq  kernel_end
        .unreq  copy_size
1:      ldmdb   lr!, {r0-r3, r9-r12}
        stmdb   destination!, {r0-r3, r9-r12}
        cmp     lr, source
        bne     1b

delta           .req r6
        mov     r0, destination
        sub     delta, r0, source
        add     r1, sp, delta
        bl      clean_flush_caches
        adr     r0, restart_point
        add     pc, r0, delta
        .unreq  source
        .unreq  destination
end_routine restart_point

@ In: the state that start.inc describes, and sp = the image's stack end. Never returns.
routine continue_in_place
bss_cursor      .req r2
bss_limit       .req r3
got_cursor      .req r9
got_limit       .req r10
        adr     r0, layout_anchor
        ldmia   r0, {r1, bss_cursor, bss_limit, got_cursor, got_limit}
        subs    delta, r0, r1
        beq     2f
        add     bss_cursor, bss_cursor, delta
        add     bss_limit, bss_limit, delta
        add     got_cursor, got_cursor, delta
        add     got_limit, got_limit, delta
1:      cmp     got_cursor, got_limit
        ldrlo   r0, [got_cursor]
        addlo   r0, r0, delta
        strlo   r0, [got_cursor], #4
        blo     1b
        .unreq  delta
        .unreq  got_cursor
        .unreq  got_limit

        @ The length is a multiple of 8: steps of 16 bytes, then perhaps one of 8.
2:      mov     r0, #0
        mov     r1, #0
        mov     r9, #0
        mov     r10, #0
        sub     r11, bss_limit, bss_cursor
3:      subs    r11, r11, #16
        stmiahs bss_cursor!, {r0, r1, r9, r10}
        bhi     3b
        cmp     bss_cursor, bss_limit
        stmiane bss_cursor, {r0, r1}
        .unreq  bss_cursor
        .unreq  bss_limit

        tst     kernel, #caches_off_flag
        bic     kernel, kernel, #caches_off_flag
        blne    enable_caches

        mov     r0, kernel
        mov     r1, sp
        add     r2, sp, #BOOT_HEAP_SIZE
        mov     r3, machine
        bl      unpack_kernel

        read_kernel_size
        mov     r0, kernel
        add     r1, kernel, r1
        bl      clean_flush_caches
        b       hand_off
end_routine continue_in_place

@ The layout words. Only layout_anchor holds link addresses; its first word is its own, which gives
@ the distance from where the image was linked to where it runs.
record layout_anchor
        .word   layout_anchor
        .word   bss_start, bss_end
        .word   got_start, got_end
end_record layout_anchor

record restart_offsets
        .word   stack_end - restart_offsets
        .word   file_end - restart_offsets
end_record restart_offsets

record cache_on_bound
        .word   bss_end - restart_point + CACHE_ON_MARGIN
end_record cache_on_bound

record trailer_offset
        .word   inflated_size_trailer - trailer_offset
end_record trailer_offset
