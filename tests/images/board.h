/* Registers and helpers of the board test images: each image exercises one
 * peripheral rule of the tower board through its registers. The names are the
 * reference manual's; only what the images use is here. */
#ifndef BOARD_H
#define BOARD_H

#include <stdint.h>

#define REG32(address) (*(volatile uint32_t*)(address))
#define REG16(address) (*(volatile uint16_t*)(address))
#define REG8(address) (*(volatile uint8_t*)(address))

/* The word of the peripheral bit-band alias for bit `bit` of the register at `address`. */
#define BIT_BAND(address, bit) REG32(0x42000000 + 32 * ((address)-0x40000000) + 4 * (bit))

#define SIM_SCGC4 REG32(0x40048034)
#define SIM_SCGC5 REG32(0x40048038)
#define SIM_SCGC6 REG32(0x4004803C)
#define SCGC4_UART0 (1u << 10)
#define SCGC4_UART3 (1u << 13)
#define SCGC5_PORTA (1u << 9)
#define SCGC5_PORTC (1u << 11)
#define SCGC5_PORTE (1u << 13)
#define SCGC6_PIT (1u << 23)
#define SCGC5_LPTMR (1u << 0)
#define SCGC6_FTM1 (1u << 25)
#define SCGC6_RTC (1u << 29)

#define WDOG_STCTRLH REG16(0x40052000)
#define WDOG_UNLOCK REG16(0x4005200E)

#define PORT_PCR(port, pin) REG32(0x40049000 + 0x1000 * (port) + 4 * (pin))
#define PORT_ISFR(port) REG32(0x400490A0 + 0x1000 * (port))
#define PORT_A 0
#define PORT_C 2
#define PORT_E 4
#define PCR_MUX(n) ((uint32_t)(n) << 8)
#define PCR_PULL_UP 0x3u
#define PCR_IRQC(n) ((uint32_t)(n) << 16)
#define PCR_ISF (1u << 24)
#define IRQC_FALLING 10

#define GPIO_PDOR(port) REG32(0x400FF000 + 0x40 * (port))
#define GPIO_PSOR(port) REG32(0x400FF004 + 0x40 * (port))
#define GPIO_PCOR(port) REG32(0x400FF008 + 0x40 * (port))
#define GPIO_PTOR(port) REG32(0x400FF00C + 0x40 * (port))
#define GPIO_PDIR(port) REG32(0x400FF010 + 0x40 * (port))
#define GPIO_PDDR(port) REG32(0x400FF014 + 0x40 * (port))

/* The board: LEDs lit while driven low, buttons low while pressed. */
#define LED_ORANGE 11
#define LED_BLUE 10
#define LED_GREEN 29
#define SW1 19

#define UART0_BASE 0x4006A000
#define UART3_BASE 0x4006D000
#define UART_BDH(base) REG8((base) + 0)
#define UART_BDL(base) REG8((base) + 1)
#define UART_C1(base) REG8((base) + 2)
#define UART_C2(base) REG8((base) + 3)
#define UART_S1(base) REG8((base) + 4)
#define UART_C3(base) REG8((base) + 6)
#define UART_D(base) REG8((base) + 7)
#define UART_C4(base) REG8((base) + 10)
#define UART_PFIFO(base) REG8((base) + 16)
#define UART_CFIFO(base) REG8((base) + 17)
#define UART_SFIFO(base) REG8((base) + 18)
#define UART_TWFIFO(base) REG8((base) + 19)
#define UART_TCFIFO(base) REG8((base) + 20)
#define UART_RWFIFO(base) REG8((base) + 21)
#define UART_RCFIFO(base) REG8((base) + 22)
#define C2_TIE 0x80u
#define C2_RIE 0x20u
#define C2_TE 0x08u
#define C2_RE 0x04u
#define C3_ORIE 0x08u
#define S1_TDRE 0x80u
#define S1_RDRF 0x20u
#define S1_OR 0x08u

#define PIT_MCR REG32(0x40037000)
#define PIT_LDVAL(n) REG32(0x40037100 + 0x10 * (n))
#define PIT_CVAL(n) REG32(0x40037104 + 0x10 * (n))
#define PIT_TCTRL(n) REG32(0x40037108 + 0x10 * (n))
#define PIT_TFLG(n) REG32(0x4003710C + 0x10 * (n))
#define TCTRL_TEN 1u
#define TCTRL_TIE 2u

#define LPTMR0_CSR REG32(0x40040000)
#define LPTMR0_PSR REG32(0x40040004)
#define LPTMR0_CMR REG32(0x40040008)
#define CSR_TEN 0x01u
#define CSR_TIE 0x40u
#define CSR_TCF 0x80u
#define PSR_PCS_LPO 1u
#define PSR_PBYP 0x04u

#define FTM1_SC REG32(0x40039000)
#define FTM1_MOD REG32(0x40039008)
#define SC_TOF 0x80u
#define SC_TOIE 0x40u
#define SC_CLKS_SYSTEM (1u << 3)
#define SC_PS(n) ((uint32_t)(n))

#define RTC_TSR REG32(0x4003D000)
#define RTC_TAR REG32(0x4003D008)
#define RTC_CR REG32(0x4003D010)
#define RTC_SR REG32(0x4003D014)
#define RTC_IER REG32(0x4003D01C)
#define RTC_CR_OSCE (1u << 8)
#define RTC_SR_TCE (1u << 4)
#define RTC_IER_TSIE (1u << 4)
#define RTC_IER_TAIE (1u << 2)

#define NVIC_ISER(n) REG32(0xE000E100 + 4 * (n))
#define NVIC_IPR(irq) REG8(0xE000E400 + (irq)) /* the K60 implements bits 7-4 */

/* IRQ numbers (exception number = 16 + IRQ). */
#define IRQ_UART0_STATUS 45
#define IRQ_UART3_STATUS 51
#define IRQ_UART3_ERROR 52
#define IRQ_FTM1 63
#define IRQ_RTC_ALARM 66
#define IRQ_RTC_SECONDS 67
#define IRQ_PIT0 68
#define IRQ_LPTMR 85
#define IRQ_PORTA 87

/* The clocks out of reset (FEI): MCGOUTCLK 32768 Hz * 640 = 20.97152 MHz for
 * the core and the bus (SIM_CLKDIV1 OUTDIV1 = OUTDIV2 = 0). */
#define CORE_HZ 20971520u
#define BUS_HZ 20971520u

void main_program(void);

/* UART `base` at 8N1 and close to 115200 baud from `module_hz`. */
void uart_open(uint32_t base, uint32_t module_hz, uint8_t enables);
void uart_put(uint32_t base, uint8_t byte);
void nvic_enable(unsigned irq);
/* The board's LED pin as a GPIO output, off (high). */
void led_output(unsigned pin);

#endif
