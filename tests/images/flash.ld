/* Test images in program flash: vector table at 0x00000000, code and constants
 * behind it, zero-initialised data in SRAM. Nothing runs a start-up copy, so
 * initialised data keeps only its load image in flash (the loader tests look
 * for it there). */

/* ---- The chip's memory ---------------------------------------------------- */
MEMORY
{
    FLASH (rx) : ORIGIN = 0x00000000, LENGTH = 512K
    SRAM (rwx) : ORIGIN = 0x1FFF0000, LENGTH = 128K
}

__stack_top = ORIGIN(SRAM) + LENGTH(SRAM);

ENTRY(reset_entry)

/* ---- Section layout ------------------------------------------------------- */
SECTIONS
{
    .vectors ORIGIN(FLASH) : { KEEP(*(.vectors)) } > FLASH
    .text : { *(.text .text.*) *(.rodata .rodata.*) } > FLASH
    .data : { *(.data .data.*) } > SRAM AT > FLASH
    .bss (NOLOAD) : { *(.bss .bss.* COMMON) } > SRAM
    /DISCARD/ : { *(.ARM.exidx* .ARM.extab*) }
}

ASSERT(SIZEOF(.vectors) >= 8, "a test image needs at least the stack pointer and reset entries")
