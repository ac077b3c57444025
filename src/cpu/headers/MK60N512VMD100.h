// MK60N512VMD100: the registers of the K60 (512 KB program flash, 128 KB RAM) that
// this firmware uses, each with its reference-manual name and address. Blocks,
// registers and fields the firmware never touches are left out.
//
// A register is a volatile lvalue of its access width at a fixed address; every
// use of the name is exactly one load or one store of that width. A field is its
// bit position and width, from which its mask and placed values are derived.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Field arithmetic is folded into the code that uses it, never called: code that
// runs from RAM must not reach into flash for a helper.
#define MK60_FIELD_FUNCTION constexpr __attribute__((always_inline))

// One bit field of a register: `position` of its lowest bit and `width` in bits.
struct RegisterField {
    uint32_t position;
    uint32_t width;

    MK60_FIELD_FUNCTION uint32_t mask() const {
        return (width >= 32u ? 0xFFFFFFFFu : ((1u << width) - 1u)) << position;
    }
    // `value` moved into the field; bits that do not fit are dropped.
    MK60_FIELD_FUNCTION uint32_t place(uint32_t value) const {
        return (value << position) & mask();
    }
    // The field's value within a register value read as a whole.
    MK60_FIELD_FUNCTION uint32_t extract(uint32_t register_value) const {
        return (register_value & mask()) >> position;
    }
};

#define MK60_REG8(address) (*reinterpret_cast<volatile uint8_t*>(address))
#define MK60_REG16(address) (*reinterpret_cast<volatile uint16_t*>(address))
#define MK60_REG32(address) (*reinterpret_cast<volatile uint32_t*>(address))

// ---- SIM: system integration module (32-bit registers) ----------------------
inline constexpr uint32_t SIM_SOPT1_ADDRESS = 0x40047000u;   // system options 1
inline constexpr uint32_t SIM_SOPT2_ADDRESS = 0x40048004u;   // system options 2
inline constexpr uint32_t SIM_SDID_ADDRESS = 0x40048024u;    // system device identification
inline constexpr uint32_t SIM_SCGC1_ADDRESS = 0x40048028u;   // clock gating control 1
inline constexpr uint32_t SIM_SCGC4_ADDRESS = 0x40048034u;   // clock gating control 4
inline constexpr uint32_t SIM_SCGC5_ADDRESS = 0x40048038u;   // clock gating control 5
inline constexpr uint32_t SIM_SCGC6_ADDRESS = 0x4004803Cu;   // clock gating control 6
inline constexpr uint32_t SIM_SCGC7_ADDRESS = 0x40048040u;   // clock gating control 7
inline constexpr uint32_t SIM_CLKDIV1_ADDRESS = 0x40048044u; // system clock divider 1
inline constexpr uint32_t SIM_FCFG1_ADDRESS = 0x4004804Cu;   // flash configuration 1

#define SIM_SOPT1 MK60_REG32(SIM_SOPT1_ADDRESS)
#define SIM_SOPT2 MK60_REG32(SIM_SOPT2_ADDRESS)
#define SIM_SDID MK60_REG32(SIM_SDID_ADDRESS)
#define SIM_SCGC1 MK60_REG32(SIM_SCGC1_ADDRESS)
#define SIM_SCGC4 MK60_REG32(SIM_SCGC4_ADDRESS)
#define SIM_SCGC5 MK60_REG32(SIM_SCGC5_ADDRESS)
#define SIM_SCGC6 MK60_REG32(SIM_SCGC6_ADDRESS)
#define SIM_SCGC7 MK60_REG32(SIM_SCGC7_ADDRESS)
#define SIM_CLKDIV1 MK60_REG32(SIM_CLKDIV1_ADDRESS)
#define SIM_FCFG1 MK60_REG32(SIM_FCFG1_ADDRESS)

inline constexpr RegisterField SIM_SOPT1_RAMSIZE{12, 4};
inline constexpr RegisterField SIM_SOPT2_TRACECLKSEL{12, 1};
inline constexpr RegisterField SIM_SDID_PINID{0, 4};
inline constexpr RegisterField SIM_SDID_FAMID{4, 3};
inline constexpr RegisterField SIM_SDID_REVID{12, 4};
inline constexpr RegisterField SIM_SCGC1_UART4{10, 1};
inline constexpr RegisterField SIM_SCGC1_UART5{11, 1};
inline constexpr RegisterField SIM_SCGC4_UART0{10, 1};
inline constexpr RegisterField SIM_SCGC4_UART1{11, 1};
inline constexpr RegisterField SIM_SCGC4_UART2{12, 1};
inline constexpr RegisterField SIM_SCGC4_UART3{13, 1};
inline constexpr RegisterField SIM_SCGC4_LLWU{28, 1};
inline constexpr RegisterField SIM_SCGC5_PORTA{9, 1};
inline constexpr RegisterField SIM_SCGC5_PORTB{10, 1};
inline constexpr RegisterField SIM_SCGC5_PORTC{11, 1};
inline constexpr RegisterField SIM_SCGC5_PORTD{12, 1};
inline constexpr RegisterField SIM_SCGC5_PORTE{13, 1};
inline constexpr RegisterField SIM_SCGC6_FTM0{24, 1};
inline constexpr RegisterField SIM_SCGC7_FLEXBUS{0, 1};
inline constexpr RegisterField SIM_CLKDIV1_OUTDIV1{28, 4}; // core / system clock
inline constexpr RegisterField SIM_CLKDIV1_OUTDIV2{24, 4}; // bus clock
inline constexpr RegisterField SIM_CLKDIV1_OUTDIV3{20, 4}; // FlexBus clock
inline constexpr RegisterField SIM_CLKDIV1_OUTDIV4{16, 4}; // flash clock
inline constexpr RegisterField SIM_FCFG1_PFSIZE{24, 8};

// ---- PORTA, PORTC: pin control registers (32-bit) ---------------------------
inline constexpr uint32_t PORTA_PCR6_ADDRESS = 0x40049018u;
inline constexpr uint32_t PORTC_PCR1_ADDRESS = 0x4004B004u;
inline constexpr uint32_t PORTC_PCR3_ADDRESS = 0x4004B00Cu;
inline constexpr uint32_t PORTC_PCR16_ADDRESS = 0x4004B040u;
inline constexpr uint32_t PORTC_PCR17_ADDRESS = 0x4004B044u;

#define PORTA_PCR6 MK60_REG32(PORTA_PCR6_ADDRESS)
#define PORTC_PCR1 MK60_REG32(PORTC_PCR1_ADDRESS)
#define PORTC_PCR3 MK60_REG32(PORTC_PCR3_ADDRESS)
#define PORTC_PCR16 MK60_REG32(PORTC_PCR16_ADDRESS)
#define PORTC_PCR17 MK60_REG32(PORTC_PCR17_ADDRESS)

inline constexpr RegisterField PORT_PCR_MUX{8, 3}; // pin multiplexer: alternative 0 to 7

// ---- FTM0: flexible timer module 0 (32-bit registers) -----------------------
inline constexpr uint32_t FTM0_SC_ADDRESS = 0x40038000u;   // status and control
inline constexpr uint32_t FTM0_MOD_ADDRESS = 0x40038008u;  // modulo
inline constexpr uint32_t FTM0_C0SC_ADDRESS = 0x4003800Cu; // channel 0 status and control
inline constexpr uint32_t FTM0_C0V_ADDRESS = 0x40038010u;  // channel 0 value

#define FTM0_SC MK60_REG32(FTM0_SC_ADDRESS)
#define FTM0_MOD MK60_REG32(FTM0_MOD_ADDRESS)
#define FTM0_C0SC MK60_REG32(FTM0_C0SC_ADDRESS)
#define FTM0_C0V MK60_REG32(FTM0_C0V_ADDRESS)

inline constexpr RegisterField FTM_SC_PS{0, 3};   // prescaler: divide by 2^PS
inline constexpr RegisterField FTM_SC_CLKS{3, 2}; // clock source: 1 = system clock
inline constexpr RegisterField FTM_CnSC_ELSB{3, 1};
inline constexpr RegisterField FTM_CnSC_MSB{5, 1};

// ---- FMC: flash memory controller (32-bit registers) ------------------------
inline constexpr uint32_t FMC_PFAPR_ADDRESS = 0x4001F000u; // flash access protection

#define FMC_PFAPR MK60_REG32(FMC_PFAPR_ADDRESS)

inline constexpr RegisterField FMC_PFAPR_MPFD{16, 8}; // prefetch disable, bus masters 0 to 7

// ---- WDOG: watchdog (16-bit registers) --------------------------------------
inline constexpr uint32_t WDOG_STCTRLH_ADDRESS = 0x40052000u; // status and control high
inline constexpr uint32_t WDOG_UNLOCK_ADDRESS = 0x4005200Eu;  // unlock

#define WDOG_STCTRLH MK60_REG16(WDOG_STCTRLH_ADDRESS)
#define WDOG_UNLOCK MK60_REG16(WDOG_UNLOCK_ADDRESS)

inline constexpr RegisterField WDOG_STCTRLH_WDOGEN{0, 1};
inline constexpr uint16_t WDOG_UNLOCK_KEY1 = 0xC520u; // the unlock sequence, first word
inline constexpr uint16_t WDOG_UNLOCK_KEY2 = 0xD928u; // and second word

// ---- MCG: multipurpose clock generator (8-bit registers) --------------------
inline constexpr uint32_t MCG_C1_ADDRESS = 0x40064000u;
inline constexpr uint32_t MCG_C2_ADDRESS = 0x40064001u;
inline constexpr uint32_t MCG_C5_ADDRESS = 0x40064004u;
inline constexpr uint32_t MCG_C6_ADDRESS = 0x40064005u;
inline constexpr uint32_t MCG_S_ADDRESS = 0x40064006u;

#define MCG_C1 MK60_REG8(MCG_C1_ADDRESS)
#define MCG_C2 MK60_REG8(MCG_C2_ADDRESS)
#define MCG_C5 MK60_REG8(MCG_C5_ADDRESS)
#define MCG_C6 MK60_REG8(MCG_C6_ADDRESS)
#define MCG_S MK60_REG8(MCG_S_ADDRESS)

inline constexpr RegisterField MCG_C1_IREFS{2, 1};
inline constexpr RegisterField MCG_C1_FRDIV{3, 3};
inline constexpr RegisterField MCG_C1_CLKS{6, 2};  // 0 = FLL or PLL, 2 = external reference
inline constexpr RegisterField MCG_C5_PRDIV{0, 5}; // PLL reference divided by PRDIV + 1
inline constexpr RegisterField MCG_C6_VDIV{0, 5};  // PLL multiplier VDIV + 24
inline constexpr RegisterField MCG_C6_PLLS{6, 1};
inline constexpr RegisterField MCG_S_CLKST{2, 2}; // 2 = external reference, 3 = PLL
inline constexpr RegisterField MCG_S_IREFST{4, 1};
inline constexpr RegisterField MCG_S_PLLST{5, 1};
inline constexpr RegisterField MCG_S_LOCK{6, 1};

// ---- LLWU: low-leakage wake-up unit (8-bit registers) -----------------------
inline constexpr uint32_t LLWU_CS_ADDRESS = 0x4007C008u; // control and status

#define LLWU_CS MK60_REG8(LLWU_CS_ADDRESS)

inline constexpr RegisterField LLWU_CS_ACKISO{7, 1};

// ---- MC: mode controller (8-bit registers) ----------------------------------
inline constexpr uint32_t MC_SRSH_ADDRESS = 0x4007E000u; // system reset status high
inline constexpr uint32_t MC_SRSL_ADDRESS = 0x4007E001u; // system reset status low

#define MC_SRSH MK60_REG8(MC_SRSH_ADDRESS)
#define MC_SRSL MK60_REG8(MC_SRSL_ADDRESS)

inline constexpr RegisterField MC_SRSH_JTAG{0, 1};
inline constexpr RegisterField MC_SRSH_LOCKUP{1, 1};
inline constexpr RegisterField MC_SRSH_SW{2, 1};
inline constexpr RegisterField MC_SRSL_WAKEUP{0, 1};
inline constexpr RegisterField MC_SRSL_LVD{1, 1};
inline constexpr RegisterField MC_SRSL_LOC{2, 1};
inline constexpr RegisterField MC_SRSL_COP{5, 1};
inline constexpr RegisterField MC_SRSL_PIN{6, 1};
inline constexpr RegisterField MC_SRSL_POR{7, 1};

// ---- UART0 to UART5 (8-bit registers) ---------------------------------------
// One UART's register block. The smart-card (7816) and FIFO registers are laid
// out only so that every member sits at its offset; the firmware does not use them.
typedef struct UART_MemMap {
    uint8_t BDH;   // baud rate high: SBR bits 12:8
    uint8_t BDL;   // baud rate low: SBR bits 7:0
    uint8_t C1;    // control 1: frame format
    uint8_t C2;    // control 2: transmitter and receiver enables
    uint8_t S1;    // status 1
    uint8_t S2;    // status 2
    uint8_t C3;    // control 3
    uint8_t D;     // data
    uint8_t MA1;   // match address 1
    uint8_t MA2;   // match address 2
    uint8_t C4;    // control 4: baud fine adjust
    uint8_t C5;    // control 5
    uint8_t ED;    // extended data
    uint8_t MODEM; // modem
    uint8_t IR;    // infrared
    uint8_t RESERVED_0[1];
    uint8_t PFIFO;  // FIFO parameters
    uint8_t CFIFO;  // FIFO control
    uint8_t SFIFO;  // FIFO status
    uint8_t TWFIFO; // transmit FIFO watermark
    uint8_t TCFIFO; // transmit FIFO count
    uint8_t RWFIFO; // receive FIFO watermark
    uint8_t RCFIFO; // receive FIFO count
    uint8_t RESERVED_1[1];
    uint8_t C7816;  // 7816 control
    uint8_t IE7816; // 7816 interrupt enable
    uint8_t IS7816; // 7816 interrupt status
    union {
        uint8_t WP7816_T_TYPE0; // 7816 wait parameter, protocol T = 0
        uint8_t WP7816_T_TYPE1; // 7816 wait parameter, protocol T = 1
    };
    uint8_t WN7816; // 7816 wait N
    uint8_t WF7816; // 7816 wait FD
    uint8_t ET7816; // 7816 error threshold
    uint8_t TL7816; // 7816 transmit length
} UART_MemMap;

typedef volatile UART_MemMap* UART_MemMapPtr;

static_assert(sizeof(UART_MemMap) == 32, "a UART block is 32 one-byte registers");
static_assert(offsetof(UART_MemMap, BDH) == 0);
static_assert(offsetof(UART_MemMap, BDL) == 1);
static_assert(offsetof(UART_MemMap, C1) == 2);
static_assert(offsetof(UART_MemMap, C2) == 3);
static_assert(offsetof(UART_MemMap, S1) == 4);
static_assert(offsetof(UART_MemMap, S2) == 5);
static_assert(offsetof(UART_MemMap, C3) == 6);
static_assert(offsetof(UART_MemMap, D) == 7);
static_assert(offsetof(UART_MemMap, MA1) == 8);
static_assert(offsetof(UART_MemMap, MA2) == 9);
static_assert(offsetof(UART_MemMap, C4) == 10);
static_assert(offsetof(UART_MemMap, C5) == 11);
static_assert(offsetof(UART_MemMap, ED) == 12);
static_assert(offsetof(UART_MemMap, MODEM) == 13);
static_assert(offsetof(UART_MemMap, IR) == 14);
static_assert(offsetof(UART_MemMap, RESERVED_0) == 15);
static_assert(offsetof(UART_MemMap, PFIFO) == 16);
static_assert(offsetof(UART_MemMap, CFIFO) == 17);
static_assert(offsetof(UART_MemMap, SFIFO) == 18);
static_assert(offsetof(UART_MemMap, TWFIFO) == 19);
static_assert(offsetof(UART_MemMap, TCFIFO) == 20);
static_assert(offsetof(UART_MemMap, RWFIFO) == 21);
static_assert(offsetof(UART_MemMap, RCFIFO) == 22);
static_assert(offsetof(UART_MemMap, RESERVED_1) == 23);
static_assert(offsetof(UART_MemMap, C7816) == 24);
static_assert(offsetof(UART_MemMap, IE7816) == 25);
static_assert(offsetof(UART_MemMap, IS7816) == 26);
static_assert(offsetof(UART_MemMap, WP7816_T_TYPE0) == 27);
static_assert(offsetof(UART_MemMap, WP7816_T_TYPE1) == 27);
static_assert(offsetof(UART_MemMap, WN7816) == 28);
static_assert(offsetof(UART_MemMap, WF7816) == 29);
static_assert(offsetof(UART_MemMap, ET7816) == 30);
static_assert(offsetof(UART_MemMap, TL7816) == 31);

inline constexpr uint32_t UART0_BASE = 0x4006A000u;
inline constexpr uint32_t UART1_BASE = 0x4006B000u;
inline constexpr uint32_t UART2_BASE = 0x4006C000u;
inline constexpr uint32_t UART3_BASE = 0x4006D000u;
inline constexpr uint32_t UART4_BASE = 0x400EA000u;

#define UART_BASE_PTR(base) (reinterpret_cast<UART_MemMapPtr>(base))
#define UART0_BASE_PTR UART_BASE_PTR(UART0_BASE)
#define UART1_BASE_PTR UART_BASE_PTR(UART1_BASE)
#define UART2_BASE_PTR UART_BASE_PTR(UART2_BASE)
#define UART3_BASE_PTR UART_BASE_PTR(UART3_BASE)
#define UART4_BASE_PTR UART_BASE_PTR(UART4_BASE)

inline constexpr RegisterField UART_BDH_SBR{0, 5}; // SBR bits 12:8
inline constexpr RegisterField UART_C2_RE{2, 1};
inline constexpr RegisterField UART_C2_TE{3, 1};
inline constexpr RegisterField UART_S1_TDRE{7, 1};
inline constexpr RegisterField UART_C4_BRFA{0, 5}; // fine adjust in 32nds of SBR

// ---- SCB: the core's system control block (32-bit registers) ----------------
inline constexpr uint32_t SCB_ICSR_ADDRESS = 0xE000ED04u; // interrupt control and state
inline constexpr uint32_t SCB_VTOR_ADDRESS = 0xE000ED08u; // vector table offset

#define SCB_ICSR MK60_REG32(SCB_ICSR_ADDRESS)
#define SCB_VTOR MK60_REG32(SCB_VTOR_ADDRESS)
// The lowest byte of ICSR alone (little-endian, so at ICSR's own address): the
// low 8 bits of VECTACTIVE, the number of the exception being handled.
#define SCB_ICSR_VECTACTIVE_LOW MK60_REG8(SCB_ICSR_ADDRESS)

inline constexpr RegisterField SCB_ICSR_VECTACTIVE{0, 9};
