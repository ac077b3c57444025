/* QEMU's mps2-an386 (Arm's AN386 FPGA image: a Cortex-M4): 4 MB of code SRAM
 * at 0x00000000, where the core takes its vector table, and 4 MB of data SRAM
 * at 0x20000000. */
MEMORY
{
    CODE (rx)  : ORIGIN = 0x00000000, LENGTH = 4M
    DATA (rwx) : ORIGIN = 0x20000000, LENGTH = 4M
}

__stack_top = ORIGIN(DATA) + LENGTH(DATA);

ENTRY(peer_reset)

SECTIONS
{
    .vectors ORIGIN(CODE) : { KEEP(*(.vectors)) } > CODE
    .text : { *(.text .text.*) *(.rodata .rodata.*) } > CODE
    .data :
    {
        __data_start = .;
        *(.data .data.*)
        . = ALIGN(4);
        __data_end = .;
    } > DATA AT > CODE
    __data_init_start = LOADADDR(.data);
    .bss (NOLOAD) :
    {
        __bss_start = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(4);
        __bss_end = .;
    } > DATA
    /DISCARD/ : { *(.ARM.exidx* .ARM.extab* .gnu.linkonce.armexidx.*) }
}

ASSERT(SIZEOF(.vectors) == 64, "the vector table must hold the 16 system entries")
