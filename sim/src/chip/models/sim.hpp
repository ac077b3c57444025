// SIM, the system integration module.
//   base, size  0x40047000, two 4 KB slots: SIM_SOPT1 at 0x40047000, the rest
//               from 0x40048000 (offsets here are from 0x40047000; 32-bit)
//   interrupts  none
//   clocks      none itself: it holds every gate and divides MCGOUTCLK
//               (CLKDIV1) into the core, bus, FlexBus and flash clocks
//   pins        none (CLKOUT on PTC3 and the trace clock on PTA6, which SOPT2
//               selects, are drawn from chip/clock_outputs.hpp)
//
// Modelled: the clock gates SCGC1-SCGC7 with their reset values (the chip asks
// them before every access of a gated block), the system clock dividers
// CLKDIV1, SOPT2's trace clock and CLKOUT selections, and the identification
// registers SDID, FCFG1 and SOPT1's RAMSIZE, read-only with the values of the
// settings. Not modelled: what SOPT4-SOPT7 and CLKDIV2 select (stored only);
// FCFG2 and the unique identification registers read 0.
#pragma once

#include "chip/models/block.hpp"
#include "k60sim/settings.hpp"

namespace k60sim::models {

// The clock gates the chip checks, one per gated block.
enum class Gate {
    uart0,
    uart1,
    uart2,
    uart3,
    uart4,
    uart5,
    porta,
    portb,
    portc,
    portd,
    porte,
    ftm0,
    llwu,
    flexbus,
    pit,
    mpu,
    ftm1,
    ftm2,
    lptmr,
    rtc,
    // The blocks that k60sim does not model (chip/peripheral_map.cpp).
    dma,
    dmamux,
    ftfl,
    crc,
    adc0,
    adc1,
    cmp,
    vref,
    dac0,
    dac1,
    pdb,
    i2c0,
    i2c1,
    spi0,
    spi1,
    spi2,
    flexcan0,
    flexcan1,
    sdhc,
    enet,
    usbotg,
    usbdcd,
    cmt,
    tsi,
    rnga,
    i2s,
    ewm,
    regfile,
};

class Sim final : public Block {
  public:
    static constexpr std::uint32_t sopt1 = 0x0000, sopt2 = 0x1004, sopt4 = 0x100C, sopt5 = 0x1010,
                                   sopt6 = 0x1014, sopt7 = 0x1018, sdid = 0x1024, scgc1 = 0x1028,
                                   scgc2 = 0x102C, scgc3 = 0x1030, scgc4 = 0x1034, scgc5 = 0x1038,
                                   scgc6 = 0x103C, scgc7 = 0x1040, clkdiv1 = 0x1044,
                                   clkdiv2 = 0x1048, fcfg1 = 0x104C, fcfg2 = 0x1050, uidh = 0x1054,
                                   uidmh = 0x1058, uidml = 0x105C, uidl = 0x1060;

    static constexpr Field ramsize{12, 4}, osc32ksel = bit(19); // SOPT1
    static constexpr Field clkoutsel{5, 3};                     // SOPT2
    static constexpr Field traceclksel = bit(12);               // SOPT2
    static constexpr Field outdiv1{28, 4}, outdiv2{24, 4}, outdiv3{20, 4}, outdiv4{16, 4};

    // SOPT2 CLKOUTSEL values this model drives CLKOUT from.
    static constexpr std::uint32_t clkout_flexbus = 0, clkout_flash = 2, clkout_lpo = 3;

    Sim(ModelHost& host, const ChipSettings& settings);

    void reset() override;
    void write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) override;

    bool gate_open(Gate gate) const;
    static std::string gate_name(Gate gate); // "SIM_SCGC4 bit 13"

    std::uint32_t clock_dividers() const { return stored(clkdiv1); }
    std::uint32_t options2() const { return stored(sopt2); }
    // SOPT1 OSC32KSEL: ERCLK32K from the RTC oscillator (else OSC32KCLK).
    bool erclk32k_from_rtc() const { return osc32ksel.in(stored(sopt1)); }

  private:
    const ChipSettings& settings_;
};

} // namespace k60sim::models
