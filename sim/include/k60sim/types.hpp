// Basic vocabulary shared by the simulator's layers and its users.
#pragma once

#include <cstdint>
#include <string>

namespace k60sim {

// The host's streams that semihosting writes to.
enum class HostStream { standard_output, standard_error };

// Core registers by AAPCS name, then the special registers (read and written
// as privileged code would, in any mode; sp is the one the mode selects).
enum class CoreRegister {
    r0,
    r1,
    r2,
    r3,
    r4,
    r5,
    r6,
    r7,
    r8,
    r9,
    r10,
    r11,
    r12,
    sp,
    lr,
    pc,
    xpsr,
    primask,
    msp,
    psp,
    control,
    basepri,
    faultmask,
};

// Simulated time, in picoseconds since the chip's power-on.
using Picoseconds = std::uint64_t;

constexpr Picoseconds picoseconds_per_second = 1'000'000'000'000ULL;
constexpr Picoseconds microseconds(std::uint64_t us) {
    return us * 1'000'000ULL;
}
constexpr Picoseconds milliseconds(std::uint64_t ms) {
    return ms * 1'000'000'000ULL;
}

// How an image file's format is chosen: by its content (ELF, Intel HEX,
// S-records; bytes of none of them are a raw binary image only in a file named
// *.bin), or raw binary whatever it holds.
enum class LoadFormat { by_content, raw_binary };

// Why the chip came out of its last reset, as MC_SRSH/MC_SRSL report it.
enum class ResetCause : std::uint8_t {
    power_on,      // MC_SRSL bit 7
    external_pin,  // MC_SRSL bit 6
    watchdog,      // MC_SRSL bit 5
    loss_of_clock, // MC_SRSL bit 2
    low_voltage,   // MC_SRSL bit 1
    llwu,          // MC_SRSL bit 0
    software,      // MC_SRSH bit 2
    core_lockup,   // MC_SRSH bit 1
    jtag,          // MC_SRSH bit 0
};

// A pin of the chip's ports, e.g. {'C', 17} for PTC17.
struct Pin {
    char port;
    unsigned number;
    friend bool operator==(const Pin&, const Pin&) = default;
};

// The chip's clocks at one moment, in Hz.
struct Clocks {
    std::uint64_t mcgout_hz = 0;  // MCGOUTCLK, the clock generator's output
    std::uint64_t core_hz = 0;    // core / system clock (OUTDIV1)
    std::uint64_t bus_hz = 0;     // bus (peripheral) clock (OUTDIV2)
    std::uint64_t flexbus_hz = 0; // FlexBus clock (OUTDIV3)
    std::uint64_t flash_hz = 0;   // flash clock (OUTDIV4)
};

// One character a UART put on its transmit line.
struct UartChar {
    std::uint8_t byte;
    Picoseconds start; // the start bit begins
    Picoseconds end;   // the stop bit ends (10 bit times later)
};

// What became of the characters given to a UART's receive line.
struct UartInputFate {
    std::uint64_t arrived = 0;      // came whole on the line
    std::uint64_t receiver_off = 0; // of those, lost: RE clear at their start or stop bit
    std::uint64_t overrun = 0;      // of those, lost: the receive buffer was full (OR)
    std::uint64_t not_sent = 0;     // not yet (wholly) on the line
};

// One change of a pin's level.
struct PinEdge {
    Picoseconds time;
    bool level;
};

} // namespace k60sim
