/*
 * Spells out the register accesses expected of the firmware's routines, as scripts to be held
 * against a recorded log. Small scripts are nested in larger ones: the divider change sits inside
 * the PLL start, which sits inside the system setup, and the boot script strings these together
 * with the console output. Chip identification and reset values passed in serve twice, as the
 * value a read must return and as the source of the text printed after it. The functions keep no
 * state, so each call yields a fresh script.
 */
#include "firmware_scripts.hpp"

#include "registers.hpp"
#include "texts.hpp"

namespace firmware_test {

using namespace reg;

// In this table mhz equals 2 * (24 + n), with n the low five bits of mcg_c6: 0x5A gives n = 26 and
// 100 MHz, 0x41 gives n = 1 and 50 MHz. PLL100 and PLL96 share their dividers. A value outside the
// four targets yields all zeros.
PllSettings pll_settings(PllTarget target) {
    switch (target) {
    case PLL50:
        return {0x00010000, 0x41, 50};
    case PLL100:
        return {0x01130000, 0x5A, 100};
    case PLL96:
        return {0x01130000, 0x58, 96};
    case PLL48:
        return {0x00010000, 0x40, 48};
    }
    return {};
}

// The watchdog accepts the two unlock values only in this order and close together, so an
// interrupt must not split them. The write that follows clears bit 0 alone and is expected with
// interrupts enabled again.
AccessScript wdog_disable_script() {
    return {
        with_interrupts_masked(writes(half, WDOG_UNLOCK, 0xC520)),
        with_interrupts_masked(writes(half, WDOG_UNLOCK, 0xD928)),
        modifies(half, WDOG_STCTRLH, 0xFFFE, 0),
    };
}

// The value written back is the one from the first read, before the bits were set, so FMC_PFAPR
// ends as it began.
AccessScript set_sys_dividers_script(std::uint32_t clkdiv1) {
    return {
        reads_and_remembers(word, FMC_PFAPR),
        sets_bits(word, FMC_PFAPR, 0x00FF0000),
        writes(word, SIM_CLKDIV1, clkdiv1),
        writes_remembered(word, FMC_PFAPR),
    };
}

// The dividers are written after the move to the external reference and before the PLL is
// selected, so they are already in force when the clock speeds up. MCG_C1 goes from 0x98 to 0x18
// at the end, and the poll on MCG_S confirms the switch.
AccessScript pll_init_script(PllTarget target) {
    const PllSettings settings = pll_settings(target);
    const AccessScript to_external_reference = {
        writes(byte, MCG_C2, 0x00),     sets_bits(word, SIM_SCGC4, 0x10000000),
        sets_bits(byte, LLWU_CS, 0x80), writes(byte, MCG_C1, 0x98),
        polls(byte, MCG_S, 0x10, 0x00), polls(byte, MCG_S, 0x0C, 0x08),
        writes(byte, MCG_C5, 0x18),     writes(byte, MCG_C6, 0x00),
    };
    const AccessScript to_pll = {
        writes(byte, MCG_C6, settings.mcg_c6), polls(byte, MCG_S, 0x20, 0x20),
        polls(byte, MCG_S, 0x40, 0x40),        modifies(byte, MCG_C1, 0x3F, 0x00),
        polls(byte, MCG_S, 0x0C, 0x0C),
    };
    return to_external_reference + set_sys_dividers_script(settings.clkdiv1) + to_pll;
}

UartGate uart_gate(std::uint32_t base) {
    switch (base) {
    case UART0:
        return {SIM_SCGC4, 0x400};
    case UART1:
        return {SIM_SCGC4, 0x800};
    case UART2:
        return {SIM_SCGC4, 0x1000};
    case UART3:
        return {SIM_SCGC4, 0x2000};
    case UART4:
        return {SIM_SCGC1, 0x400};
    default:
        return {SIM_SCGC1, 0x800};
    }
}

// The clock gate opens first, since the block cannot be accessed without it. C2 bits 2 and 3 are
// cleared before the baud registers change and set again last. The divisor is split over two
// registers: 0x123 puts 0x01 in the low five bits of BDH and 0x23 in BDL.
AccessScript uart_init_script(std::uint32_t base, std::uint16_t sbr, std::uint16_t brfa) {
    const UartGate gate = uart_gate(base);
    return {
        sets_bits(word, gate.reg, gate.bit),
        modifies(byte, base + UART_C2, 0xF3, 0x00),
        writes(byte, base + UART_C1, 0x00),
        modifies(byte, base + UART_BDH, 0xE0, (sbr >> 8) & 0x1Fu),
        writes(byte, base + UART_BDL, sbr & 0xFFu),
        modifies(byte, base + UART_C4, 0xE0, brfa & 0x1Fu),
        sets_bits(byte, base + UART_C2, 0x0C),
    };
}

AccessScript sysinit_script() {
    // Must equal the clkdiv1 that pll_settings gives for PLL100; change the two together.
    const AccessScript clocks_read_back = {reads_value(word, SIM_CLKDIV1, 0x01130000)};
    const AccessScript clock_outputs_and_pins = {
        sets_bits(word, SIM_SOPT2, 0x1000), writes(word, PORTA_PCR6, 0x700),
        sets_bits(word, SIM_SCGC7, 0x1),    writes(word, PORTC_PCR3, 0x500),
        writes(word, PORTC_PCR17, 0x300),   writes(word, PORTC_PCR16, 0x300),
    };
    // 50000 kHz at 115200 baud: SBR 27, fine adjust 4.
    return AccessScript{sets_bits(word, SIM_SCGC5, 0x3E00)} + pll_init_script(PLL100) +
           clocks_read_back + clock_outputs_and_pins + uart_init_script(CONSOLE, 27, 4);
}

AccessScript console_script(std::string_view bytes) {
    AccessScript script;
    for (const char c : bytes) {
        script.push_back(polls(byte, CONSOLE + UART_S1, 0x80, 0x80));
        // Without the cast a signed char 0xE9 would widen to 0xFFFFFFE9 and not match the byte
        // logged.
        script.push_back(writes(byte, CONSOLE + UART_D, static_cast<unsigned char>(c)));
    }
    return script;
}

AccessScript reset_report_script(std::uint8_t srsh, std::uint8_t srsl) {
    AccessScript script;
    for (const ResetCause& cause : reset_causes) {
        // The register is read anew for each cause, even when its bit is clear; only the message
        // depends on the bit.
        script.push_back(cause.high_register ? reads_value(byte, MC_SRSH, srsh)
                                             : reads_value(byte, MC_SRSL, srsl));
        if (((cause.high_register ? srsh : srsl) & cause.bit) != 0) {
            script += console_script(on_console(cause.message));
        }
    }
    return script;
}

// SIM_SDID is read three times, once before each text taken from it. The revision is bits 12 to
// 15, so an sdid of 0x2000 prints "rev 2".
AccessScript cpu_indentify_script(std::uint32_t sdid, std::uint32_t fcfg1, std::uint32_t sopt1) {
    AccessScript script = {reads_value(word, SIM_SDID, sdid)};
    script += console_script(on_console(family_text((sdid >> 4) & 0x7)));
    script.push_back(reads_value(word, SIM_SDID, sdid));
    script += console_script(on_console(package_text(sdid & 0xF)));
    script.push_back(reads_value(word, SIM_SDID, sdid));
    script += console_script(on_console("rev " + std::to_string((sdid >> 12) & 0xF) + "\n"));
    script.push_back(reads_value(word, SIM_FCFG1, fcfg1));
    script += console_script(on_console(flash_text(fcfg1 >> 24)));
    script.push_back(reads_value(word, SIM_SOPT1, sopt1));
    script += console_script(on_console(ram_text((sopt1 >> 12) & 0xF)));
    return script;
}

// The clock gate comes first because FTM0 cannot be accessed without it, and FTM0_SC last, so the
// counter starts with period, channel mode and duty already written.
AccessScript ftm_edge_aligned_script(std::uint32_t period, std::uint32_t duty) {
    return {
        sets_bits(word, SIM_SCGC6, 0x01000000), writes(word, PORTC_PCR1, 0x400),
        writes(word, FTM0_MOD, period),         writes(word, FTM0_C0SC, 0x28),
        writes(word, FTM0_C0V, duty),           writes(word, FTM0_SC, 0x08),
    };
}

// `settings` must be those the simulated chip runs with, as they fix both the values read and the
// messages. Console output can only follow sysinit_script, which sets up the UART.
AccessScript boot_script(const k60sim::ChipSettings& settings, std::uint32_t vector_ram) {
    return wdog_disable_script() + AccessScript{writes(word, SCB_VTOR, vector_ram)} +
           sysinit_script() + console_script(on_console(banner_opening)) +
           reset_report_script(settings.srsh, settings.srsl) +
           cpu_indentify_script(settings.sdid, settings.fcfg1, settings.sopt1) +
           console_script(on_console(greeting)) + ftm_edge_aligned_script(4, 2);
}

} // namespace firmware_test
