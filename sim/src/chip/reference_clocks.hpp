// The slow and reference clocks that some peripherals select beside the bus
// clock: the clock generator's internal reference, the oscillator's external
// reference and the 32 kHz clock. 0 stands for a clock that is off or that
// the chip as modelled cannot give (see the reason).
#pragma once

#include <cstdint>

namespace k60sim {

struct ReferenceClocks {
    std::uint64_t mcgirclk_hz = 0;  // MCG C1 IRCLKEN, C2 IRCS: the slow or fast IRC
    std::uint64_t oscerclk_hz = 0;  // OSC_CR ERCLKEN: the board's reference on EXTAL
    std::uint64_t erclk32k_hz = 0;  // SIM_SOPT1 OSC32KSEL: the RTC oscillator (or OSC32KCLK)
    bool erclk32k_from_rtc = false; // OSC32KSEL = 1

    friend bool operator==(const ReferenceClocks&, const ReferenceClocks&) = default;
};

} // namespace k60sim
