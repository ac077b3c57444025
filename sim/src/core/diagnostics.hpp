// The machine's diagnostics: the lines of Machine::diagnostics() (guest errors,
// unimplemented features, faults, diagnoses), passed on to a listener as they
// come, and where in time and code each happened.
#pragma once

#include "core/cycle_clock.hpp"
#include "image/symbol_table.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace k60sim::core {

// No instruction is under way (before the first one, after a reset or a PC write).
constexpr std::uint32_t no_pc = 0xFFFFFFFF;

class Diagnostics {
  public:
    Diagnostics(const CycleClock& clock, const image::SymbolTable& symbols)
        : clock_(clock), symbols_(symbols) {}

    // " (at 1.234 ms, pc 0x00000512 in pll_init)"; no pc for no_pc.
    std::string where(std::uint32_t pc) const;
    // A line; after max_notes of them one line says the rest is suppressed.
    void note(const std::string& line);

    const std::vector<std::string>& lines() const { return notes_; }
    void set_listener(std::function<void(const std::string&)> listener) {
        listener_ = std::move(listener);
    }

  private:
    static constexpr std::size_t max_notes = 1000;

    const CycleClock& clock_;
    const image::SymbolTable& symbols_;
    std::vector<std::string> notes_;
    std::size_t suppressed_ = 0;
    std::function<void(const std::string&)> listener_;
};

} // namespace k60sim::core
