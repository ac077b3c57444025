/* The chip registers the interrupt-driven benchmark images use, and the
 * start-up steps they share: the watchdog off, UART3 receiving on its
 * interrupt, SysTick at 1 kHz. All on the reset clocks (FEI: core and bus at
 * 32.768 kHz x 640). */
#pragma once

#include <stdint.h>

#define REG32(address) (*(volatile uint32_t*)(address))
#define REG16(address) (*(volatile uint16_t*)(address))
#define REG8(address) (*(volatile uint8_t*)(address))

#define WDOG_STCTRLH REG16(0x40052000u)
#define WDOG_UNLOCK REG16(0x4005200Eu)
#define SIM_SCGC4 REG32(0x40048034u)
#define SIM_SCGC6 REG32(0x4004803Cu)
#define PIT_MCR REG32(0x40037000u)
#define PIT_LDVAL0 REG32(0x40037100u)
#define PIT_TCTRL0 REG32(0x40037108u)
#define PIT_TFLG0 REG32(0x4003710Cu)
#define UART3_BDH REG8(0x4006D000u)
#define UART3_BDL REG8(0x4006D001u)
#define UART3_C2 REG8(0x4006D003u)
#define UART3_S1 REG8(0x4006D004u)
#define UART3_D REG8(0x4006D007u)
#define UART3_C4 REG8(0x4006D00Au)
#define SYST_CSR REG32(0xE000E010u)
#define SYST_RVR REG32(0xE000E014u)
#define SYST_CVR REG32(0xE000E018u)
#define NVIC_ISER1 REG32(0xE000E104u)
#define NVIC_ISER2 REG32(0xE000E108u)
#define SCB_ICSR REG32(0xE000ED04u)
#define SCB_SHPR3 REG32(0xE000ED20u)

#define UART_S1_RDRF 0x20u
#define UART_S1_TDRE 0x80u

#define CORE_HZ 20971520u /* FEI at reset: 32.768 kHz x 640, the bus clock too */
#define UART3_IRQ 51u     /* UART3 status: 45 + 2 x 3 */

static inline void bench_watchdog_disable(void) {
    WDOG_UNLOCK = 0xC520u;
    WDOG_UNLOCK = 0xD928u;
    WDOG_STCTRLH = 0x01D2u; /* WDOGEN = 0 */
}

/* 115200 baud from the 20.97 MHz bus clock: SBR 11, BRFA 12 (11.375); the
 * receive interrupt enabled in UART3 and in the NVIC. */
static inline void bench_uart3_start(void) {
    SIM_SCGC4 |= 1u << 13;
    UART3_BDH = 0;
    UART3_BDL = 11;
    UART3_C4 = 12;
    UART3_C2 = 0x2Cu; /* RIE, TE, RE */
    NVIC_ISER1 = 1u << (UART3_IRQ - 32);
}

static inline void bench_systick_start_1khz(void) {
    SYST_RVR = CORE_HZ / 1000u - 1u;
    SYST_CVR = 0;
    SYST_CSR = 0x7u; /* CLKSOURCE core clock, TICKINT, ENABLE */
}
