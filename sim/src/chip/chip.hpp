// The K60 chip seen from the core: every peripheral block the firmware uses, at
// its address, with its clock gate, plus the core's system control space (NVIC,
// SCB, SysTick), whose registers are views of the core's exception state, and
// its debug and trace blocks (CoreDebug, ITM, DWT, FPB), and the chip's other
// blocks as unmodelled ones (chip/peripheral_map.hpp). The machine (core,
// memories, time) routes each access of these spaces here.
#pragma once

#include "chip/bit_band.hpp"
#include "chip/bus.hpp"
#include "chip/exception_control.hpp"
#include "chip/model_host.hpp"
#include "chip/port_pins.hpp"
#include "k60sim/settings.hpp"
#include "k60sim/types.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace k60sim {

// What the machine needs to know about FTM0 channel 0 to report the PWM.
struct PwmReport {
    bool running = false; // counter clocked and channel in edge-aligned PWM mode
    double frequency_hz = 0;
    double duty = 0; // high fraction of the period, 0..1
    std::uint64_t period_ticks = 0;
    std::uint64_t high_ticks = 0;
};

class Chip {
  public:
    // Address ranges the chip decodes (chip/bus.hpp); the machine maps these as I/O.
    static constexpr std::uint32_t peripheral_base = Bus::peripheral_base;
    static constexpr std::uint32_t peripheral_size = Bus::peripheral_size;
    static constexpr std::uint32_t system_base = Bus::system_base;
    static constexpr std::uint32_t system_size = Bus::system_size;
    static constexpr std::uint32_t debug_base = Bus::debug_base;
    static constexpr std::uint32_t debug_size = Bus::debug_size;
    // The bit-band alias of the peripheral space (chip/bit_band.hpp).
    static constexpr std::uint32_t bit_band_base = peripheral_bit_band.alias_base;
    static constexpr std::uint32_t bit_band_size = peripheral_bit_band.alias_size;

    Chip(ModelHost& host, const ChipSettings& settings, ExceptionControl& exceptions);
    ~Chip();
    Chip(const Chip&) = delete;
    Chip& operator=(const Chip&) = delete;

    // Every model to its reset values. The reset status registers report `cause`;
    // with no cause, the settings' raw SRSH/SRSL values (the first boot). The
    // debug blocks (CoreDebug, DWT, ITM, FPB) reset only with no cause, a
    // power-on or a low-voltage cause; any other is the core's local reset.
    void reset(std::optional<ResetCause> cause = std::nullopt);

    // One access by the core. `width` is 1, 2 or 4 bytes. An access of the
    // bit-band alias reads one bit of the register it maps to, or writes it by a
    // read-modify-write of that register, both of the access's width.
    AccessStatus read(std::uint32_t address, unsigned width, std::uint32_t& value);
    AccessStatus write(std::uint32_t address, unsigned width, std::uint32_t value);

    // Sets a register's stored value with no side effect (test presets); false if
    // there is no such register.
    bool preset(std::uint32_t address, unsigned width, std::uint32_t value);

    // Reference-manual name of the register at `address` ("MCG_S", "UART3_D"), or "".
    std::string register_name(std::uint32_t address) const;

    // Time-driven state: the blocks whose requested time has come, up to `now`.
    // Called by the machine when next_update() is reached.
    void update(Picoseconds now);
    // The earliest time a block has something due, or `never`. A block that
    // withdraws a request (a watchdog turned off) no longer counts.
    Picoseconds next_update() const;

    // Clocks as the clock generator and SIM_CLKDIV1 give them now.
    Clocks clocks() const;

    // True while instruction and data fetches from program flash are forbidden:
    // between the write that disables the flash prefetch (FMC_PFAPR) and the write
    // that restores it, once SIM_CLKDIV1 has been written in between.
    bool flash_fetch_forbidden() const;
    // True from the write that disables the flash prefetch for every master
    // until the rule lets go: while a divider change can forbid flash.
    bool flash_fetch_rule_armed() const;

    // True when a `width`-byte read at `address` is one of a register of that
    // width whose block says its reads are steady (models::Block::read_is_steady):
    // repeated, it gives the same value with no side effect until next_update().
    bool read_is_steady(std::uint32_t address, unsigned width) const;

    // Non-empty when a poll that reads `value` from `address` would read it for
    // ever because nothing in the chip can change it (no reference clock, a PLL
    // that never locks): the reason, naming the bit ("LOCK (bit 6) never sets: ...").
    std::string never_changes(std::uint32_t address, std::uint32_t value) const;

    // What the chip still has to come that can wake or reset a core that
    // waits with nothing due before the end of a run, or "" if nothing can:
    // the watchdog's timeout, a change of a pin the board holds (a button),
    // input on a UART's receive line, a timer counting towards an interrupt it
    // will raise (SysTick with TICKINT, a PIT channel with TIE). Such a core
    // is waiting, not idle.
    std::string awaited_event() const;

    // A sender on UART `uart`'s receive line (0..5) sends `bytes`, one after
    // another from `at` on; while the line is open, more may come at any time.
    void send_to_uart(unsigned uart, const std::vector<std::uint8_t>& bytes, Picoseconds at);
    void set_uart_line_open(unsigned uart, bool open);
    UartInputFate uart_input_fate(unsigned uart) const;
    // The run ends for good: UART `uart` sends what its transmit buffer holds
    // (Uart::finish_transmission). Returns how many bytes it sent, and how
    // many stay because its transmitter is off.
    std::pair<std::size_t, std::size_t> finish_uart_transmission(unsigned uart);

    // Observations.
    // A UART's characters (0..5), as far back as its history goes, and the
    // start of its first character; every byte the console (UART3) sent.
    const std::vector<UartChar>& uart_chars(unsigned uart) const;
    const std::vector<UartChar>& uart_received(unsigned uart) const;
    std::optional<Picoseconds> uart_first_sent(unsigned uart) const;
    const std::vector<std::uint8_t>& console_bytes() const;
    double uart_baud(unsigned uart) const; // actual rate now, 0 if off
    unsigned pin_function(Pin pin) const;  // PCR MUX field
    PwmReport pwm() const;                 // FTM0 channel 0 on PTC1
    // The level changes of a pin in [from, to): PTC1 (FTM0 CH0), PTC17 (UART3
    // TX), PTA6 (TRACE_CLKOUT), PTC3 (CLKOUT) while their PCR selects those
    // signals; any other port pin as GPIO, the board and its pull set it.
    std::vector<PinEdge> pin_edges(Pin pin, Picoseconds from, Picoseconds to) const;
    // The level of a pin at `now`, from the same sources as pin_edges().
    bool pin_level(Pin pin, Picoseconds now) const;

    // The board outside the chip holds `pin` at `level` from `at` on (nullopt:
    // lets go of it, the pin floats to its pull).
    void hold_pin(Pin pin, Picoseconds at, std::optional<bool> level);
    // The pin's changes of level and of who drives it (PortPins: GPIO, the
    // board, the pulls) as far as its history goes, and what came before.
    const std::vector<PinState>& pin_history(Pin pin) const;
    const PinPast& pin_past(Pin pin) const;

    // The policy of every history (BoundedHistory): its limit
    // (ChipSettings::history_limit; 0: the whole run) and the earliest time a
    // consumer may still ask about; and how many entries they hold together.
    void set_history_limit(std::size_t limit);
    void keep_history_from(std::function<Picoseconds(Picoseconds now)> needed_from);
    std::size_t history_entries() const;

  private:
    struct Models;
    std::unique_ptr<Models> models_;
};

} // namespace k60sim
