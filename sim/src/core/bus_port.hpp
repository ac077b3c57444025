// The bus port: the core's accesses of the chip's registers. It hands them to
// the chip (a refused one is a precise bus fault), logs them (the access log
// and the --trace file), watches polls for a value that never changes (a
// "stuck" diagnosis) and lets whole passes of a poll that cannot see a change
// go by at once (core/poll_skip.hpp), and delivers the console's new bytes to
// their listener.
#pragma once

#include "chip/chip.hpp"
#include "core/cpu.hpp"
#include "core/cycle_clock.hpp"
#include "core/exceptions.hpp"
#include "core/fault_policy.hpp"
#include "core/poll_skip.hpp"
#include "core/poll_watch.hpp"
#include "core/register_trace.hpp"
#include "core/run_state.hpp"
#include "image/symbol_table.hpp"

#include <cstdint>
#include <functional>
#include <vector>

namespace k60sim::core {

class BusPort {
  public:
    // What the port reaches; all of it outlives the port.
    struct Links {
        Chip& chip;
        Cpu& cpu;
        CycleClock& clock;
        Exceptions& exceptions;
        const image::SymbolTable& symbols;
        RunState& run;
        DeferredWork& deferred;
        FaultPolicy& faults;
        Diagnostics& diagnostics;
    };
    // `may_skip`: whether the machine's side allows skipping passes now.
    BusPort(const Links& links, std::function<bool()> may_skip)
        : links_(links), may_skip_(std::move(may_skip)), console_(links.chip.console_bytes()) {}

    // A read of the core; 0 and a fault on a refused one.
    std::uint32_t read(std::uint32_t address, unsigned width);
    // A write of the core; false (and a fault) if the chip refused it.
    bool write(std::uint32_t address, unsigned width, std::uint32_t value);

    // Each instruction the core starts (the passes of a poll).
    void executing(std::uint32_t address) { passes_.executed(address); }
    // Anything that breaks a poll's pattern (a reset, a semihosting call).
    void forget_polls() {
        polls_.other_access();
        passes_.forget();
    }

    // The console's bytes not yet given to the listener (at every access: the
    // check that there are none is inline).
    void deliver_console() {
        if (console_delivered_ != console_.size()) {
            deliver_new_console_bytes();
        }
    }
    void restart_console() { console_delivered_ = 0; }
    // The firmware can go no further: what it wrote to the console's data
    // register still leaves, as the chip's UART would go on sending it.
    void finish_console();
    void set_console_listener(std::function<void(std::uint8_t)> listener) {
        console_listener_ = std::move(listener);
    }

    void set_poll_skipping(bool on) { poll_skipping_ = on; }
    std::uint64_t skipped() const { return skipped_; }

    void record_accesses(bool on) { recording_ = on; }
    const std::vector<RegisterAccess>& accesses() const { return accesses_; }
    void clear_accesses() { accesses_.clear(); }
    void trace_to(const std::string& path) {
        trace_.open(path);
        trace_open_ = trace_.is_open();
    }
    void flush_trace() { trace_.flush(); }

  private:
    // Whether accesses go into the access log or the trace.
    bool logging() const { return recording_ || trace_open_; }
    void deliver_new_console_bytes();
    void record(bool write, std::uint32_t address, unsigned width, std::uint32_t value);
    void check_stuck(std::uint32_t address, unsigned width, std::uint32_t value);
    void skip_poll_passes(std::uint32_t address, unsigned width, std::uint32_t value);
    bool is_pure_code(std::uint32_t lowest, std::uint32_t highest) const;
    PollPasses::Registers pass_registers() const;

    Links links_;
    std::function<bool()> may_skip_;

    std::vector<RegisterAccess> accesses_;
    bool recording_ = false; // into `accesses_`; the trace writes its own
    RegisterTrace trace_;
    bool trace_open_ = false; // trace_.is_open(), read at every access

    PollWatch polls_;
    PollPasses passes_;
    bool poll_skipping_ = true;
    std::uint64_t skipped_ = 0; // instructions of skipped passes

    // The chip's capture of the console's bytes, which lives as long as the chip.
    const std::vector<std::uint8_t>& console_;
    std::function<void(std::uint8_t)> console_listener_;
    std::size_t console_delivered_ = 0;
};

} // namespace k60sim::core
