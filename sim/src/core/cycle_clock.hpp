// Simulated time as the core's instructions advance it.
//
// The time model: every executed instruction takes one cycle of the core clock
// that the chip gives at that moment (no wait states, no pipeline or bus
// timing). A cycle of f Hz lasts 10^12 / f picoseconds; the remainder of that
// division is carried from cycle to cycle, so time stays exact over any number
// of cycles (100 MHz: 10000 ps; 96 MHz: 10416 ps twice, then 10417).
#pragma once

#include "chip/timing.hpp"
#include "k60sim/types.hpp"

#include <cstdint>

namespace k60sim::core {

class CycleClock {
  public:
    Picoseconds now() const { return now_; }
    std::uint64_t frequency() const { return hz_; }

    // From now on, cycles of `hz` (> 0).
    void set_frequency(std::uint64_t hz) {
        if (hz == hz_) {
            return;
        }
        hz_ = hz;
        step_ = picoseconds_per_second / hz;
        remainder_ = picoseconds_per_second % hz;
        per_hz_ = 1.0 / static_cast<double>(hz);
        carried_ = 0;
    }

    void tick() {
        now_ += step_;
        carried_ += remainder_;
        if (carried_ >= hz_) {
            carried_ -= hz_;
            ++now_;
        }
    }

    // `cycles` ticks at once, exactly as that many tick() calls give.
    void advance(std::uint64_t cycles) {
        now_ += cycles * step_;
        if (cycles <= few_cycles) {
            // A block's worth: no 128-bit arithmetic.
            carried_ += cycles * remainder_;
            if (carried_ >= hz_) {
                // The quotient by a multiplication (a division costs tens of
                // cycles), set right by at most one either way.
                auto carries = static_cast<std::uint64_t>(static_cast<double>(carried_) * per_hz_);
                if (carries * hz_ > carried_) {
                    --carries;
                } else if ((carries + 1) * hz_ <= carried_) {
                    ++carries;
                }
                now_ += carries;
                carried_ -= carries * hz_;
            }
            return;
        }
        const Wide carried = static_cast<Wide>(carried_) + static_cast<Wide>(cycles) * remainder_;
        now_ += static_cast<std::uint64_t>(carried / hz_);
        carried_ = static_cast<std::uint64_t>(carried % hz_);
    }

    // No earlier than the time after `cycles` more ticks (each is step or step + 1).
    Picoseconds latest_after(std::uint64_t cycles) const {
        return now_ + cycles * (step_ + (remainder_ != 0 ? 1 : 0));
    }

    // The time after `cycles` more ticks.
    Picoseconds after(std::uint64_t cycles) const {
        CycleClock ahead = *this;
        ahead.advance(cycles);
        return ahead.now();
    }

    // The most ticks after which the time is still before `time` (0 if none).
    std::uint64_t cycles_before(Picoseconds time) const {
        if (time <= now_ || hz_ == 0) {
            return 0;
        }
        std::uint64_t cycles = static_cast<std::uint64_t>(static_cast<Wide>(time - now_) * hz_ /
                                                          picoseconds_per_second);
        while (cycles > 0 && after(cycles) >= time) {
            --cycles;
        }
        while (after(cycles + 1) < time) {
            ++cycles;
        }
        return cycles;
    }

    // Idle time: the core waits until `time` (not before now).
    void jump_to(Picoseconds time) {
        if (time > now_) {
            now_ = time;
            carried_ = 0;
        }
    }

  private:
    static constexpr std::uint64_t few_cycles = 1024;

    Picoseconds now_ = 0;
    std::uint64_t hz_ = 0;
    std::uint64_t step_ = 0;
    std::uint64_t remainder_ = 0;
    std::uint64_t carried_ = 0;
    double per_hz_ = 0;
};

} // namespace k60sim::core
