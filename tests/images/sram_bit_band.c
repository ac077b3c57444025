/* The SRAM's bit-band alias: bits of a word in SRAM_U set and cleared through
 * their alias words, read back through the alias and as the plain word, and a
 * function in SRAM patched through the alias between two calls. The reset
 * entry records what it saw in `observed` and idles. */
#include <stdint.h>

/* The vector table is vector_table.S. */
void reset_entry(void);
void watchdog_off(void); /* watchdog_off.S */
void exception_handler(void);

/* The alias word of bit `bit` of the byte at `address` in SRAM_U. */
#define SRAM_ALIAS(address, bit)                                                                   \
    (*(volatile uint32_t*)(0x22000000u + 32u * ((uint32_t)(address)-0x20000000u) + 4u * (bit)))

/* Fixed places in SRAM_U, below the stack at its top. */
#define WORD ((volatile uint32_t*)0x20000100u)
#define LAST_BYTE ((volatile uint8_t*)0x2000FFFFu)
#define CODE ((volatile uint16_t*)0x20000200u)

#define THUMB_MOVS_R0(value) (0x2000u | (value))
#define THUMB_BX_LR 0x4770u

typedef uint32_t (*Function)(void);

uint32_t observed[10];

static void barrier(void) {
    __asm volatile("dsb\n\tisb" ::: "memory");
}

void reset_entry(void) {
    watchdog_off();
    *WORD = 0x0000F00Fu;
    SRAM_ALIAS(WORD, 4) = 1;                                /* sets bit 4 */
    SRAM_ALIAS(WORD, 0) = 0;                                /* clears bit 0 */
    SRAM_ALIAS(WORD, 31) = 0xFFFFFFFEu;                     /* only bit 0 of the value counts */
    *(volatile uint8_t*)&SRAM_ALIAS(WORD, 20) = 1;          /* a byte write of the alias */
    *(volatile uint16_t*)&SRAM_ALIAS(WORD, 12) = 0;         /* a halfword write clears bit 12 */
    observed[0] = *WORD;                                    /* 0x0010E01E */
    observed[1] = SRAM_ALIAS(WORD, 4);                      /* 1 */
    observed[2] = SRAM_ALIAS(WORD, 0);                      /* 0 */
    observed[3] = SRAM_ALIAS(WORD, 20);                     /* 1 */
    observed[4] = *(volatile uint8_t*)&SRAM_ALIAS(WORD, 1); /* a byte read: 1 */

    *LAST_BYTE = 0x80;
    observed[5] = SRAM_ALIAS(LAST_BYTE, 7); /* the last alias word of SRAM_U: 1 */
    SRAM_ALIAS(LAST_BYTE, 0) = 1;
    observed[6] = *LAST_BYTE; /* 0x81 */

    CODE[0] = THUMB_MOVS_R0(1);
    CODE[1] = THUMB_BX_LR;
    barrier();
    const Function function = (Function)(0x20000200u | 1u);
    observed[7] = function(); /* 1 */
    SRAM_ALIAS(CODE, 1) = 1;  /* movs r0, #3 */
    barrier();
    observed[8] = function(); /* 3: no stale translation */
    observed[9] = 1;          /* done */
    for (;;) {
    }
}

/* The alias word just past SRAM_U's: nothing is there. */
uint32_t read_beyond_sram_upper(void) {
    return SRAM_ALIAS(0x20010000u, 0);
}

__attribute__((naked)) void exception_handler(void) {
    __asm volatile("b .");
}
