/*
 * Shows why the chip was last reset: one status bit for a known cause, or the settings' raw values
 * when no cause was given.
 */
#include "chip/models/mc.hpp"

#include <array>

namespace k60sim::models {

namespace {

constexpr std::array registers{
    Register{Mc::srsh, 1, "SRSH", 0x00, read_only},
    Register{Mc::srsl, 1, "SRSL", 0x80, read_only},
    Register{Mc::pmprot, 1, "PMPROT", 0x00},
    Register{Mc::pmctrl, 1, "PMCTRL", 0x00},
};

struct StatusBit {
    std::uint32_t offset;
    unsigned bit;
};

// Where each cause shows, indexed by ResetCause.
constexpr std::array<StatusBit, 9> status_bits{{
    {Mc::srsl, 7}, // power_on
    {Mc::srsl, 6}, // external_pin
    {Mc::srsl, 5}, // watchdog
    {Mc::srsl, 2}, // loss_of_clock
    {Mc::srsl, 1}, // low_voltage
    {Mc::srsl, 0}, // llwu
    {Mc::srsh, 2}, // software
    {Mc::srsh, 1}, // core_lockup
    {Mc::srsh, 0}, // jtag
}};

} // namespace

Mc::Mc(ModelHost& host, const ChipSettings& settings)
    : Block(host, "MC", registers), settings_(settings) {}

void Mc::reset() {
    Block::reset();
    if (cause_) {
        // The table order must follow ResetCause: a software reset is entry 6 and sets SRSH to
        // 0x04.
        const StatusBit& status = status_bits[static_cast<std::size_t>(*cause_)];
        // Both are cleared first because Block::reset() leaves SRSL at 0x80, which would show
        // power-on as a second cause.
        stored(srsh) = 0;
        stored(srsl) = 0;
        stored(status.offset) = bit(status.bit).mask();
    } else {
        stored(srsh) = settings_.srsh;
        stored(srsl) = settings_.srsl;
    }
}

} // namespace k60sim::models
