/* The demo kernel runs at any address and never writes to itself. */
ENTRY(demo_start)

SECTIONS
{
  .text 0 : {
    KEEP(*(.start))
    *(.text .text.* .rodata .rodata.*)
    . = ALIGN(4);
  }
  demo_end = .;

  .variables : { *(.data .data.* .bss .bss.* .got) }
  /DISCARD/ : { *(.ARM.exidx* .ARM.extab* .comment) }
}

ASSERT(SIZEOF(.variables) == 0, "the demo kernel may have no variable and no pointer in data")
