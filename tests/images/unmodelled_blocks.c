/* A driver's start on blocks that k60sim does not model: the PMC's regulator
 * acknowledge, a DMA channel's request source and transfer control descriptor,
 * and a wait with a timeout for the transfer's DONE, longer than the machine's
 * check for polls that never end; then on UART3 the reset values read back
 * from PMC_REGSC (read five times, as a driver that polls it would) and
 * DMA_DCHPRI3, and how the wait ended. */
#include "board.h"

#define SCGC6_DMAMUX (1u << 1)

#define PMC_LVDSC1 REG8(0x4007D000)
#define PMC_REGSC REG8(0x4007D002)
#define REGSC_ACKISO 0x08u

#define DMAMUX_CHCFG(n) REG8(0x40021000 + (n))
#define CHCFG_ENBL 0x80u
#define DMA_SOURCE_UART3_TX 9u

#define DMA_SERQ REG8(0x4000801B)
#define DMA_DCHPRI3 REG8(0x40008100)
#define DMA_TCD_SADDR(n) REG32(0x40009000 + 0x20 * (n))
#define DMA_TCD_SOFF(n) REG16(0x40009004 + 0x20 * (n))
#define DMA_TCD_ATTR(n) REG16(0x40009006 + 0x20 * (n))
#define DMA_TCD_NBYTES(n) REG32(0x40009008 + 0x20 * (n))
#define DMA_TCD_DADDR(n) REG32(0x40009010 + 0x20 * (n))
#define DMA_TCD_CITER(n) REG16(0x40009016 + 0x20 * (n))
#define DMA_TCD_CSR(n) REG16(0x4000901C + 0x20 * (n))
#define DMA_TCD_BITER(n) REG16(0x4000901E + 0x20 * (n))
#define CSR_DONE 0x80u
#define DONE_TIMEOUT 5000u /* reads */

static const char message[] = "unmodelled";

static void put_hex(uint8_t value) {
    static const char digits[] = "0123456789ABCDEF";
    uart_put(UART3_BASE, (uint8_t)digits[value >> 4]);
    uart_put(UART3_BASE, (uint8_t)digits[value & 0xF]);
}

static void put_text(const char* text) {
    while (*text) {
        uart_put(UART3_BASE, (uint8_t)*text++);
    }
}

void main_program(void) {
    PMC_LVDSC1 = 0x10;
    PMC_REGSC |= REGSC_ACKISO;
    uint8_t regsc = 0;
    for (unsigned pass = 0; pass < 5; ++pass) {
        regsc = PMC_REGSC;
    }

    SIM_SCGC6 |= SCGC6_DMAMUX;
    DMAMUX_CHCFG(0) = CHCFG_ENBL | DMA_SOURCE_UART3_TX;
    DMA_TCD_SADDR(0) = (uint32_t)message;
    DMA_TCD_SOFF(0) = 1;
    DMA_TCD_ATTR(0) = 0;
    DMA_TCD_NBYTES(0) = 1;
    DMA_TCD_DADDR(0) = UART3_BASE + 7;
    DMA_TCD_CITER(0) = sizeof message - 1;
    DMA_TCD_BITER(0) = sizeof message - 1;
    DMA_TCD_CSR(0) = 0;
    DMA_SERQ = 0;
    const uint8_t priority = DMA_DCHPRI3;
    unsigned waited = 0;
    while (!(DMA_TCD_CSR(0) & CSR_DONE) && waited < DONE_TIMEOUT) {
        ++waited;
    }

    SIM_SCGC4 |= SCGC4_UART3;
    SIM_SCGC5 |= SCGC5_PORTC;
    PORT_PCR(PORT_C, 17) = PCR_MUX(3); /* UART3_TX */
    uart_open(UART3_BASE, BUS_HZ, C2_TE);
    put_text("PMC_REGSC=");
    put_hex(regsc);
    put_text(" DMA_DCHPRI3=");
    put_hex(priority);
    put_text(waited == DONE_TIMEOUT ? " timeout\r\n" : " done\r\n");
}
