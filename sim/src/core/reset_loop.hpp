// A firmware that resets the chip at every boot would boot thousands of times
// per millisecond, or once per watchdog timeout, until the limit: that many
// resets the chip made itself in a row (a reset request, the watchdog) with
// nothing sent on the console in between are a reset loop, diagnosed as one.
#pragma once

#include "k60sim/machine.hpp"

#include <cstddef>
#include <optional>
#include <string>

namespace k60sim::core {

class ResetLoopWatch {
  public:
    static constexpr unsigned resets_in_a_loop = 16;

    // A load or the reset pin: the user's reset, no loop.
    void user_reset() { silent_resets_ = 0; }
    // A reset the chip made itself, with `console_bytes` sent by then: true at
    // the reset that completes a loop (counting starts again after it).
    bool self_reset(std::size_t console_bytes) {
        if (console_bytes != console_at_last_reset_) {
            silent_resets_ = 0;
            console_at_last_reset_ = console_bytes;
        }
        return ++silent_resets_ >= resets_in_a_loop;
    }
    void restart() { silent_resets_ = 0; }

    // The diagnosis, the last reset made by `cause`.
    static std::string diagnosis(ResetCause cause) {
        const char* by = cause == ResetCause::software   ? "a system reset request (SYSRESETREQ)"
                         : cause == ResetCause::watchdog ? "the watchdog"
                                                         : "a reset";
        return "reset loop: the chip reset itself " + std::to_string(resets_in_a_loop) +
               " times in a row with nothing sent on the console in between, the last by " + by;
    }

  private:
    unsigned silent_resets_ = 0;
    std::size_t console_at_last_reset_ = 0;
};

} // namespace k60sim::core
