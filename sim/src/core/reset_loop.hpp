// A firmware that resets the chip at every boot would boot thousands of times
// per millisecond, or once per watchdog timeout, until the limit: that many
// resets the chip made itself in a row (a reset request, the watchdog) with
// nothing sent on the console in between are a reset loop, diagnosed as one.
// Those of the current run are counted too, whatever was sent: a run that ends
// at its limit after them says so.
#pragma once

#include "k60sim/machine.hpp"

#include <cstddef>
#include <string>

namespace k60sim::core {

class ResetLoopWatch {
  public:
    static constexpr unsigned resets_in_a_loop = 16;

    // A load or the reset pin: the user's reset, no loop.
    void user_reset() { silent_resets_ = 0; }
    // A run starts.
    void run_starts() { resets_in_run_ = 0; }
    // A reset the chip made itself by `cause`, with `console_bytes` sent by
    // then: true at the reset that completes a loop.
    bool self_reset(ResetCause cause, std::size_t console_bytes) {
        ++resets_in_run_;
        last_by_ = by(cause);
        if (console_bytes != console_at_last_reset_) {
            silent_resets_ = 0;
            console_at_last_reset_ = console_bytes;
        }
        return ++silent_resets_ >= resets_in_a_loop;
    }
    // Counting starts again after a loop is diagnosed.
    void restart() { silent_resets_ = 0; }

    // The diagnosis of a loop.
    std::string diagnosis() const {
        return "reset loop: the chip reset itself " + std::to_string(resets_in_a_loop) +
               " times in a row with nothing sent on the console in between, the last by " +
               last_by_;
    }
    // Why a run never idled, if the chip reset itself in it ("" if it did not).
    std::string in_this_run() const {
        return resets_in_run_ == 0 ? std::string()
                                   : "the chip reset itself " + std::to_string(resets_in_run_) +
                                         " times in this run, the last by " + last_by_;
    }

  private:
    static const char* by(ResetCause cause) {
        return cause == ResetCause::software   ? "a system reset request (SYSRESETREQ)"
               : cause == ResetCause::watchdog ? "the watchdog"
                                               : "a reset";
    }

    unsigned silent_resets_ = 0;
    std::size_t console_at_last_reset_ = 0;
    unsigned resets_in_run_ = 0;
    const char* last_by_ = "";
};

} // namespace k60sim::core
