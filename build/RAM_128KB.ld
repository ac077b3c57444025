/* RAM_128KB: the image loaded into RAM by a debugger and run from there.
 *
 * 0x1FFF0000  vector table, 260 words, linked at its RAM address: __VECTOR_TABLE
 *             equals __VECTOR_RAM and common_startup copies no vector
 * 0x1FFF0410  CodeRelocateRam: set_sys_dividers, at the same run address as in
 *             the flash image; its load address is its run address, so the image
 *             is right whether a loader writes sections at their load or their
 *             run address, and the start-up copy rewrites each byte with itself
 *             then __startup, all other code and constants, .data, .bss
 * 0x2000FFF8  initial main stack pointer, the stack grows down
 */

/* ---- The chip's memory ---------------------------------------------------- */
MEMORY
{
    SRAM (rwx) : ORIGIN = 0x1FFF0000, LENGTH = 128K
}

__BOOT_STACK_ADDRESS = 0x2000FFF8;
__VECTOR_TABLE_SIZE = 0x410;
__CODE_RELOCATE_RUN_ADDRESS = 0x1FFF0410;

ENTRY(__startup)

/* ---- Section layout ------------------------------------------------------- */
SECTIONS
{
    .vectors ORIGIN(SRAM) :
    {
        __VECTOR_TABLE = .;
        __VECTOR_RAM = .;
        KEEP(*(.vectors))
    } > SRAM

    CodeRelocateRam :
    {
        __CodeRelocateRam_start = .;
        KEEP(*(CodeRelocate))
        __CodeRelocateRam_end = .;
    } > SRAM
    __CodeRelocate_start = LOADADDR(CodeRelocateRam);
    __CodeRelocate_end = LOADADDR(CodeRelocateRam) + SIZEOF(CodeRelocateRam);

    .text :
    {
        KEEP(*(.reset))
        *(.text .text.*)
        *(.rodata .rodata.*)
        *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
    } > SRAM

    .data :
    {
        __data_start = .;
        *(.data .data.*)
        __data_end = .;
    } > SRAM
    __data_init_start = LOADADDR(.data);
    __data_init_end = LOADADDR(.data) + SIZEOF(.data);

    .bss (NOLOAD) :
    {
        __bss_start = .;
        *(.bss .bss.* COMMON)
        __bss_end = .;
    } > SRAM

    /* Nothing runs static constructors: these must stay empty. */
    .init_array : { *(.preinit_array*) *(.init_array*) *(.ctors*) } > SRAM
    .fini_array : { *(.fini_array*) *(.dtors*) } > SRAM

    /DISCARD/ : { *(.ARM.exidx* .ARM.extab* .gnu.linkonce.armexidx.*) }
}

/* ---- Invariants of the image ---------------------------------------------- */
ASSERT(__VECTOR_TABLE == ORIGIN(SRAM) && __VECTOR_RAM == __VECTOR_TABLE,
    "the vector table must be linked at its RAM address 0x1FFF0000, so that no copy is needed")
ASSERT(SIZEOF(.vectors) == __VECTOR_TABLE_SIZE,
    "the vector table must be 0x410 bytes (256 vectors and the flash configuration field): check its entry count")
ASSERT(ADDR(CodeRelocateRam) == __CODE_RELOCATE_RUN_ADDRESS,
    "CodeRelocateRam must start at 0x1FFF0410, directly behind the vector table")
ASSERT(set_sys_dividers == __CODE_RELOCATE_RUN_ADDRESS,
    "set_sys_dividers must be the routine at the start of CodeRelocateRam (0x1FFF0410)")
ASSERT(__CodeRelocate_start == __CodeRelocateRam_start,
    "CodeRelocate must be loaded at its run address in this configuration")
ASSERT(__startup == ADDR(.text),
    "__startup must come first in .text: keep .reset first")
ASSERT(SIZEOF(.data) == __data_init_end - __data_init_start,
    "initialised data must be copied whole from .data_init: check the .data load image")
ASSERT(__bss_end <= __BOOT_STACK_ADDRESS,
    "RAM sections reach the initial stack pointer: nothing is left for the stack")
ASSERT(SIZEOF(.init_array) == 0 && SIZEOF(.fini_array) == 0,
    "a global needs a constructor or destructor, and nothing runs them: make every global constant-initialised")
