#include "chip/models/sim.hpp"

#include <array>

namespace k60sim::models {

namespace {

// Identification values come from the settings at reset; the table's 0 stands for them.
// SOPT1: RAMSIZE is read-only; OSC32KSEL and the USB regulator bits are writable.
// FCFG1: only FLASHDOZE and FLASHDIS are writable.
constexpr std::array registers{
    Register{Sim::sopt1, 4, "SOPT1", 0, {.writable = 0xE0080000}},
    Register{Sim::sopt2, 4, "SOPT2", 0x00001000},
    Register{Sim::sopt4, 4, "SOPT4", 0},
    Register{Sim::sopt5, 4, "SOPT5", 0},
    Register{Sim::sopt6, 4, "SOPT6", 0},
    Register{Sim::sopt7, 4, "SOPT7", 0},
    Register{Sim::sdid, 4, "SDID", 0, read_only},
    Register{Sim::scgc1, 4, "SCGC1", 0},
    Register{Sim::scgc2, 4, "SCGC2", 0},
    Register{Sim::scgc3, 4, "SCGC3", 0},
    Register{Sim::scgc4, 4, "SCGC4", 0xF0100030},
    Register{Sim::scgc5, 4, "SCGC5", 0x00040182},
    Register{Sim::scgc6, 4, "SCGC6", 0x40000001},
    Register{Sim::scgc7, 4, "SCGC7", 0x00000006},
    Register{Sim::clkdiv1, 4, "CLKDIV1", 0x00010000, {.writable = 0xFFFF0000}},
    Register{Sim::clkdiv2, 4, "CLKDIV2", 0, {.writable = 0x0000000F}},
    Register{Sim::fcfg1, 4, "FCFG1", 0, {.writable = 0x00000003}},
    Register{Sim::fcfg2, 4, "FCFG2", 0, read_only},
    Register{Sim::uidh, 4, "UIDH", 0, read_only},
    Register{Sim::uidmh, 4, "UIDMH", 0, read_only},
    Register{Sim::uidml, 4, "UIDML", 0, read_only},
    Register{Sim::uidl, 4, "UIDL", 0, read_only},
};

struct GateBit {
    std::uint32_t offset;
    const char* reg;
    unsigned bit;
};

// Indexed by Gate. LLWU: this part gates the wake-up unit with SCGC4 bit 28,
// which is set at reset.
constexpr auto gate_bits = std::to_array<GateBit>({
    {Sim::scgc4, "SCGC4", 10}, // uart0
    {Sim::scgc4, "SCGC4", 11}, // uart1
    {Sim::scgc4, "SCGC4", 12}, // uart2
    {Sim::scgc4, "SCGC4", 13}, // uart3
    {Sim::scgc1, "SCGC1", 10}, // uart4
    {Sim::scgc1, "SCGC1", 11}, // uart5
    {Sim::scgc5, "SCGC5", 9},  // porta
    {Sim::scgc5, "SCGC5", 10}, // portb
    {Sim::scgc5, "SCGC5", 11}, // portc
    {Sim::scgc5, "SCGC5", 12}, // portd
    {Sim::scgc5, "SCGC5", 13}, // porte
    {Sim::scgc6, "SCGC6", 24}, // ftm0
    {Sim::scgc4, "SCGC4", 28}, // llwu
    {Sim::scgc7, "SCGC7", 0},  // flexbus
    {Sim::scgc6, "SCGC6", 23}, // pit
    {Sim::scgc7, "SCGC7", 2},  // mpu
    {Sim::scgc6, "SCGC6", 25}, // ftm1
    {Sim::scgc3, "SCGC3", 24}, // ftm2
    {Sim::scgc5, "SCGC5", 0},  // lptmr
    {Sim::scgc6, "SCGC6", 29}, // rtc
    {Sim::scgc7, "SCGC7", 1},  // dma
    {Sim::scgc6, "SCGC6", 1},  // dmamux
    {Sim::scgc6, "SCGC6", 0},  // ftfl
    {Sim::scgc6, "SCGC6", 18}, // crc
    {Sim::scgc6, "SCGC6", 27}, // adc0
    {Sim::scgc3, "SCGC3", 27}, // adc1
    {Sim::scgc4, "SCGC4", 19}, // cmp
    {Sim::scgc4, "SCGC4", 20}, // vref
    {Sim::scgc2, "SCGC2", 12}, // dac0
    {Sim::scgc2, "SCGC2", 13}, // dac1
    {Sim::scgc6, "SCGC6", 22}, // pdb
    {Sim::scgc4, "SCGC4", 6},  // i2c0
    {Sim::scgc4, "SCGC4", 7},  // i2c1
    {Sim::scgc6, "SCGC6", 12}, // spi0
    {Sim::scgc6, "SCGC6", 13}, // spi1
    {Sim::scgc3, "SCGC3", 12}, // spi2
    {Sim::scgc6, "SCGC6", 4},  // flexcan0
    {Sim::scgc3, "SCGC3", 4},  // flexcan1
    {Sim::scgc3, "SCGC3", 17}, // sdhc
    {Sim::scgc2, "SCGC2", 0},  // enet
    {Sim::scgc4, "SCGC4", 18}, // usbotg
    {Sim::scgc6, "SCGC6", 21}, // usbdcd
    {Sim::scgc4, "SCGC4", 2},  // cmt
    {Sim::scgc5, "SCGC5", 5},  // tsi
    {Sim::scgc3, "SCGC3", 0},  // rnga
    {Sim::scgc6, "SCGC6", 15}, // i2s
    {Sim::scgc4, "SCGC4", 1},  // ewm
    {Sim::scgc5, "SCGC5", 1},  // regfile
});
static_assert(gate_bits.size() == static_cast<std::size_t>(Gate::regfile) + 1,
              "one clock gate bit per Gate");

} // namespace

Sim::Sim(ModelHost& host, const ChipSettings& settings)
    : Block(host, "SIM", registers), settings_(settings) {}

void Sim::reset() {
    Block::reset();
    stored(sopt1) = settings_.sopt1;
    stored(sdid) = settings_.sdid;
    stored(fcfg1) = settings_.fcfg1;
}

void Sim::write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) {
    write_by_rules(offset, value, lanes);
    if (offset != sopt2) {
        return;
    }
    switch (clkoutsel.get(stored(sopt2))) {
    case clkout_flexbus:
    case clkout_flash:
    case clkout_lpo:
        break;
    default:
        host_.unimplemented(
            "SIM_SOPT2 CLKOUTSEL = " + std::to_string(clkoutsel.get(stored(sopt2))) +
            ": only the FlexBus, flash and LPO clocks are modelled on CLKOUT");
    }
}

bool Sim::gate_open(Gate gate) const {
    const GateBit& g = gate_bits[static_cast<std::size_t>(gate)];
    return bit(g.bit).in(stored(g.offset));
}

std::string Sim::gate_name(Gate gate) {
    const GateBit& g = gate_bits[static_cast<std::size_t>(gate)];
    return std::string("SIM_") + g.reg + " bit " + std::to_string(g.bit);
}

} // namespace k60sim::models
