/* FLASH_512KB_PFLASH: the delivered image, run from program flash.
 *
 * 0x00000000  vector table, 260 words (the last 4 are the flash configuration field)
 * 0x00000410  __startup, then all other code, constants and the load images
 * 0x1FFF0000  RAM copy of the vector table (filled by common_startup)
 * 0x1FFF0410  CodeRelocateRam: set_sys_dividers at its run address
 *             then .data and .bss
 * 0x2000FFF8  initial main stack pointer, the stack grows down
 */

/* ---- The chip's memory ---------------------------------------------------- */
MEMORY
{
    PFLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 512K
    SRAM   (rwx) : ORIGIN = 0x1FFF0000, LENGTH = 128K
}

__BOOT_STACK_ADDRESS = 0x2000FFF8;
__VECTOR_TABLE_SIZE = 0x410;
__CODE_RELOCATE_RUN_ADDRESS = 0x1FFF0410;

ENTRY(__startup)

/* ---- Section layout ------------------------------------------------------- */
SECTIONS
{
    .vectors ORIGIN(PFLASH) :
    {
        __VECTOR_TABLE = .;
        KEEP(*(.vectors))
    } > PFLASH

    .text :
    {
        KEEP(*(.reset))
        *(.text .text.*)
        *(.rodata .rodata.*)
        *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
    } > PFLASH

    .vector_ram (NOLOAD) :
    {
        __VECTOR_RAM = .;
        . += __VECTOR_TABLE_SIZE;
    } > SRAM

    CodeRelocateRam :
    {
        __CodeRelocateRam_start = .;
        KEEP(*(CodeRelocate))
        __CodeRelocateRam_end = .;
    } > SRAM AT > PFLASH
    __CodeRelocate_start = LOADADDR(CodeRelocateRam);
    __CodeRelocate_end = LOADADDR(CodeRelocateRam) + SIZEOF(CodeRelocateRam);

    .data :
    {
        __data_start = .;
        *(.data .data.*)
        __data_end = .;
    } > SRAM AT > PFLASH
    __data_init_start = LOADADDR(.data);
    __data_init_end = LOADADDR(.data) + SIZEOF(.data);

    .bss (NOLOAD) :
    {
        __bss_start = .;
        *(.bss .bss.* COMMON)
        __bss_end = .;
    } > SRAM

    /* Nothing runs static constructors: these must stay empty. */
    .init_array : { *(.preinit_array*) *(.init_array*) *(.ctors*) } > PFLASH
    .fini_array : { *(.fini_array*) *(.dtors*) } > PFLASH

    /DISCARD/ : { *(.ARM.exidx* .ARM.extab* .gnu.linkonce.armexidx.*) }
}

/* ---- Invariants of the image ---------------------------------------------- */
ASSERT(__VECTOR_TABLE == 0,
    "the vector table must start the image at 0x00000000: the core reads SP and the reset entry there")
ASSERT(SIZEOF(.vectors) == __VECTOR_TABLE_SIZE,
    "the vector table must be 0x410 bytes (256 vectors and the flash configuration field): check its entry count")
ASSERT(__startup == ADDR(.vectors) + __VECTOR_TABLE_SIZE,
    "__startup must lie directly behind the vector table, at 0x410: keep .reset first in .text")
ASSERT(__VECTOR_RAM == ORIGIN(SRAM),
    "the RAM copy of the vector table must start RAM at 0x1FFF0000")
ASSERT(ADDR(CodeRelocateRam) == __CODE_RELOCATE_RUN_ADDRESS,
    "CodeRelocateRam must start at 0x1FFF0410, directly behind the RAM vector table")
ASSERT(set_sys_dividers == __CODE_RELOCATE_RUN_ADDRESS,
    "set_sys_dividers must be the routine at the start of CodeRelocateRam (0x1FFF0410)")
ASSERT(__CodeRelocate_end <= ORIGIN(PFLASH) + LENGTH(PFLASH),
    "the image does not fit in program flash: shrink it or check the PFLASH region")
ASSERT(SIZEOF(.data) == __data_init_end - __data_init_start,
    "initialised data must be copied whole from .data_init: check the .data load image")
ASSERT(__bss_end <= __BOOT_STACK_ADDRESS,
    "RAM sections reach the initial stack pointer: nothing is left for the stack")
ASSERT(SIZEOF(.init_array) == 0 && SIZEOF(.fini_array) == 0,
    "a global needs a constructor or destructor, and nothing runs them: make every global constant-initialised")
