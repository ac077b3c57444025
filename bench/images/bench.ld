/* The benchmark images: a minimal image of this chip, so that what a formatting
 * engine adds to it is all that differs between them.
 *
 * 0x00000000  vector table (16 system entries), padded to the flash
 *             configuration field at 0x400
 * 0x00000410  code and constants, then the load image of .data
 * 0x1FFF0000  .data, .bss, then the heap newlib's allocator may claim
 * 0x2000FFF8  initial main stack pointer, the stack grows down
 */

/* ---- The chip's memory ---------------------------------------------------- */
MEMORY
{
    PFLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 512K
    SRAM   (rwx) : ORIGIN = 0x1FFF0000, LENGTH = 128K
}

__BOOT_STACK_ADDRESS = 0x2000FFF8;

ENTRY(bench_reset)

/* ---- Section layout ------------------------------------------------------- */
SECTIONS
{
    .vectors ORIGIN(PFLASH) : { KEEP(*(.vectors)) } > PFLASH
    .flash_config 0x400 : { KEEP(*(.flash_config)) } > PFLASH

    .text :
    {
        *(.text .text.*)
        *(.rodata .rodata.*)
        *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
    } > PFLASH

    .data :
    {
        __data_start = .;
        *(.data .data.*)
        . = ALIGN(4);
        __data_end = .;
    } > SRAM AT > PFLASH
    __data_init_start = LOADADDR(.data);

    .bss (NOLOAD) :
    {
        __bss_start = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(4);
        __bss_end = .;
    } > SRAM
    end = .; /* the start of newlib's heap */

    .init_array : { *(.preinit_array*) *(.init_array*) *(.ctors*) } > PFLASH
    /DISCARD/ : { *(.ARM.exidx* .ARM.extab* .gnu.linkonce.armexidx.*) }
}

ASSERT(SIZEOF(.vectors) <= 0x400,
    "the vector table runs into the flash configuration field at 0x400")
ASSERT(SIZEOF(.flash_config) == 16, "the flash configuration field must be 16 bytes")
ASSERT(SIZEOF(.init_array) == 0,
    "a global needs a constructor, and bench_reset runs none: make it constant-initialised")
