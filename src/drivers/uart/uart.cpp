// Polled, transmit-only UART driver.
#include "uart.h"

namespace {

// Bounds within which sysclk * 32000 and baud * 16 are exact in a 32-bit int.
constexpr int SYSCLK_KHZ_MAX = 67108;
constexpr int BAUD_MAX = 134217727;

// UART0 to UART3 lie 4 KB apart, and so do their gate bits in SIM_SCGC4 one apart;
// UART4 and UART5 have bits 10 and 11 of SIM_SCGC1.
constexpr uint32 UART_SPACING = UART1_BASE - UART0_BASE;
static_assert(UART2_BASE == UART0_BASE + 2 * UART_SPACING &&
              UART3_BASE == UART0_BASE + 3 * UART_SPACING);
static_assert(SIM_SCGC4_UART1.mask() == SIM_SCGC4_UART0.mask() << 1 &&
              SIM_SCGC4_UART2.mask() == SIM_SCGC4_UART0.mask() << 2 &&
              SIM_SCGC4_UART3.mask() == SIM_SCGC4_UART0.mask() << 3);
static_assert(SIM_SCGC1_UART5.mask() == SIM_SCGC1_UART4.mask() << 1);

// Sets the clock gate of the UART at `uartch`: one read-modify-write of the one
// gate register concerned.
void gate_clock(UART_MemMapPtr uartch) {
    const uint32 address = static_cast<uint32>(reinterpret_cast<uintptr_t>(uartch));
    // Unsigned: an address below UART0 is far from it too.
    const uint32 index = (address - UART0_BASE) / UART_SPACING;
    if (address % UART_SPACING == 0 && index < 4) {
        SIM_SCGC4 = SIM_SCGC4 | SIM_SCGC4_UART0.mask() << index;
    } else {
        // Every block address other than UART0 to UART4 is taken to be UART5.
        SIM_SCGC1 =
            SIM_SCGC1 | (address == UART4_BASE ? SIM_SCGC1_UART4.mask() : SIM_SCGC1_UART5.mask());
    }
}

} // namespace

extern "C" void uart_init(UART_MemMapPtr uartch, int sysclk, int baud) {
    gate_clock(uartch);

    uartch->C2 = static_cast<uint8>(uartch->C2 & ~(UART_C2_TE.mask() | UART_C2_RE.mask()));
    uartch->C1 = 0x00;

    if (sysclk >= 0 && sysclk <= SYSCLK_KHZ_MAX && baud >= 1 && baud <= BAUD_MAX) {
        // The UART divides its clock by 16 * (SBR + BRFA / 32).
        const int divisor = baud << 4;
        const uint16 sbr = static_cast<uint16>((sysclk * 1000) / divisor);
        uartch->BDH = static_cast<uint8>((uartch->BDH & ~UART_BDH_SBR.mask()) |
                                         UART_BDH_SBR.place(static_cast<uint32>(sbr >> 8)));
        uartch->BDL = static_cast<uint8>(sbr & 0xFFu);

        const uint16 brfa = static_cast<uint16>((sysclk * 32000) / divisor - sbr * 32);
        uartch->C4 =
            static_cast<uint8>((uartch->C4 & ~UART_C4_BRFA.mask()) | UART_C4_BRFA.place(brfa));
    }

    uartch->C2 = static_cast<uint8>(uartch->C2 | UART_C2_TE.mask() | UART_C2_RE.mask());
}

extern "C" void uart_putchar(UART_MemMapPtr channel, char ch) {
    while ((channel->S1 & UART_S1_TDRE.mask()) == 0) {
    }
    channel->D = static_cast<uint8>(ch);
}
