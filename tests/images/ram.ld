/* Test images linked for SRAM, as a debugger loads them: vector table at
 * 0x1FFF0000, everything else behind it, nothing in program flash. */

/* ---- The chip's memory ---------------------------------------------------- */
MEMORY
{
    SRAM (rwx) : ORIGIN = 0x1FFF0000, LENGTH = 128K
}

__stack_top = ORIGIN(SRAM) + LENGTH(SRAM);

ENTRY(reset_entry)

/* ---- Section layout ------------------------------------------------------- */
SECTIONS
{
    .vectors ORIGIN(SRAM) : { KEEP(*(.vectors)) } > SRAM
    .text : { *(.text .text.*) *(.rodata .rodata.*) } > SRAM
    .data : { *(.data .data.*) } > SRAM
    .bss (NOLOAD) : { *(.bss .bss.* COMMON) } > SRAM
    /DISCARD/ : { *(.ARM.exidx* .ARM.extab*) }
}

ASSERT(ADDR(.vectors) == ORIGIN(SRAM), "a RAM image starts with its vector table at 0x1FFF0000")
