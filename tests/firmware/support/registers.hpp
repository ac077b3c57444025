// The chip registers the firmware touches, as its tests name them: address and
// width from the chip's reference names. Kept apart from the firmware's own chip
// header on purpose, so that a wrong address there cannot hide in the tests too.
#pragma once

#include <cstdint>

namespace firmware_test::reg {

// Widths in bytes, as the register interface fixes them per block.
inline constexpr unsigned byte = 1;
inline constexpr unsigned half = 2;
inline constexpr unsigned word = 4;

// WDOG, 16 bits.
inline constexpr std::uint32_t WDOG_STCTRLH = 0x40052000;
inline constexpr std::uint32_t WDOG_UNLOCK = 0x4005200E;

// MC, 8 bits.
inline constexpr std::uint32_t MC_SRSH = 0x4007E000;
inline constexpr std::uint32_t MC_SRSL = 0x4007E001;

// SCB of the core, 32 bits (ICSR also read as one byte by the default handler).
inline constexpr std::uint32_t SCB_ICSR = 0xE000ED04;
inline constexpr std::uint32_t SCB_VTOR = 0xE000ED08;

// SIM, 32 bits.
inline constexpr std::uint32_t SIM_SOPT1 = 0x40047000;
inline constexpr std::uint32_t SIM_SOPT2 = 0x40048004;
inline constexpr std::uint32_t SIM_SDID = 0x40048024;
inline constexpr std::uint32_t SIM_SCGC1 = 0x40048028;
inline constexpr std::uint32_t SIM_SCGC4 = 0x40048034;
inline constexpr std::uint32_t SIM_SCGC5 = 0x40048038;
inline constexpr std::uint32_t SIM_SCGC6 = 0x4004803C;
inline constexpr std::uint32_t SIM_SCGC7 = 0x40048040;
inline constexpr std::uint32_t SIM_CLKDIV1 = 0x40048044;
inline constexpr std::uint32_t SIM_FCFG1 = 0x4004804C;

// FMC, 32 bits.
inline constexpr std::uint32_t FMC_PFAPR = 0x4001F000;

// MCG, 8 bits.
inline constexpr std::uint32_t MCG_C1 = 0x40064000;
inline constexpr std::uint32_t MCG_C2 = 0x40064001;
inline constexpr std::uint32_t MCG_C5 = 0x40064004;
inline constexpr std::uint32_t MCG_C6 = 0x40064005;
inline constexpr std::uint32_t MCG_S = 0x40064006;

// LLWU, 8 bits.
inline constexpr std::uint32_t LLWU_CS = 0x4007C008;

// PORT pin control, 32 bits. PORTA to PORTE lie in one 20 KB window.
inline constexpr std::uint32_t PORT_FIRST = 0x40049000;
inline constexpr std::uint32_t PORT_END = 0x4004E000;
inline constexpr std::uint32_t PORTA_PCR6 = 0x40049018;
inline constexpr std::uint32_t PORTC_PCR1 = 0x4004B004;
inline constexpr std::uint32_t PORTC_PCR3 = 0x4004B00C;
inline constexpr std::uint32_t PORTC_PCR16 = 0x4004B040;
inline constexpr std::uint32_t PORTC_PCR17 = 0x4004B044;

// FTM0, 32 bits.
inline constexpr std::uint32_t FTM0_FIRST = 0x40038000;
inline constexpr std::uint32_t FTM0_END = 0x40039000;
inline constexpr std::uint32_t FTM0_SC = 0x40038000;
inline constexpr std::uint32_t FTM0_MOD = 0x40038008;
inline constexpr std::uint32_t FTM0_C0SC = 0x4003800C;
inline constexpr std::uint32_t FTM0_C0V = 0x40038010;

// UART blocks, 8 bits; UART5 is the block the driver takes for any other address.
inline constexpr std::uint32_t UART0 = 0x4006A000;
inline constexpr std::uint32_t UART1 = 0x4006B000;
inline constexpr std::uint32_t UART2 = 0x4006C000;
inline constexpr std::uint32_t UART3 = 0x4006D000;
inline constexpr std::uint32_t UART4 = 0x400EA000;
inline constexpr std::uint32_t UART5 = 0x400EB000;
inline constexpr std::uint32_t uart_bases[] = {UART0, UART1, UART2, UART3, UART4, UART5};
inline constexpr std::uint32_t UART_BDH = 0;
inline constexpr std::uint32_t UART_BDL = 1;
inline constexpr std::uint32_t UART_C1 = 2;
inline constexpr std::uint32_t UART_C2 = 3;
inline constexpr std::uint32_t UART_S1 = 4;
inline constexpr std::uint32_t UART_D = 7;
inline constexpr std::uint32_t UART_C4 = 10;
inline constexpr std::uint32_t UART_BLOCK_SIZE = 32;

// The console.
inline constexpr std::uint32_t CONSOLE = UART3;
inline constexpr std::uint32_t CONSOLE_BAUD = 115200;

} // namespace firmware_test::reg
