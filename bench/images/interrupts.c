/* An interrupt-driven image for the simulator's speed under interrupts: a
 * 1 kHz SysTick counts ticks, UART3's receive interrupt echoes every byte back,
 * and the core sleeps in WFI in between. It runs on the reset clocks (the FLL's
 * 20.97 MHz for core and bus), so that nothing but the two interrupts happens.
 * The host feeds UART3 through Machine::send_to_uart (the CLI's --input). */
#include <stdint.h>

#define REG32(address) (*(volatile uint32_t*)(address))
#define REG16(address) (*(volatile uint16_t*)(address))
#define REG8(address) (*(volatile uint8_t*)(address))

#define WDOG_STCTRLH REG16(0x40052000u)
#define WDOG_UNLOCK REG16(0x4005200Eu)
#define SIM_SCGC4 REG32(0x40048034u)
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

#define CORE_HZ 20971520u   /* FEI at reset: 32.768 kHz x 640 */
#define UART3_IRQ 51u       /* UART3 status: 45 + 2 x 3 */

extern char __BOOT_STACK_ADDRESS[];

volatile uint32_t bench_ticks;
volatile uint32_t bench_echoed;

void bench_reset(void);

static void bench_systick(void) {
    bench_ticks = bench_ticks + 1;
}

static void bench_uart3(void) {
    if (UART3_S1 & 0x20u) {            /* RDRF */
        const uint8_t byte = UART3_D;  /* S1 then D clears RDRF */
        while (!(UART3_S1 & 0x80u)) {  /* TDRE */
        }
        UART3_D = byte;
        bench_echoed = bench_echoed + 1;
    }
}

static void bench_unexpected(void) {
    for (;;) {
    }
}

__attribute__((section(".vectors"), used)) static void (*const bench_vectors[16 + 52])(void) = {
    [0] = (void (*)(void))__BOOT_STACK_ADDRESS,
    [1] = bench_reset,
    [2 ... 14] = bench_unexpected,
    [15] = bench_systick,
    [16 ... 16 + UART3_IRQ - 1] = bench_unexpected,
    [16 + UART3_IRQ] = bench_uart3,
};

/* Nothing protected, the chip unsecured (FSEC 0xFE). */
__attribute__((section(".flash_config"), used)) static const uint32_t bench_flash_config[4] = {
    0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFEu};

void bench_reset(void) {
    WDOG_UNLOCK = 0xC520u;
    WDOG_UNLOCK = 0xD928u;
    WDOG_STCTRLH = 0x01D2u;
    /* 115200 baud from the 20.97 MHz bus clock: SBR 11, BRFA 12 (11.375). */
    SIM_SCGC4 |= 1u << 13;
    UART3_BDH = 0;
    UART3_BDL = 11;
    UART3_C4 = 12;
    UART3_C2 = 0x2Cu; /* RIE, TE, RE */
    NVIC_ISER1 = 1u << (UART3_IRQ - 32);
    SYST_RVR = CORE_HZ / 1000u - 1u;
    SYST_CVR = 0;
    SYST_CSR = 0x7u; /* CLKSOURCE core clock, TICKINT, ENABLE */
    for (;;) {
        __asm volatile("wfi");
    }
}
