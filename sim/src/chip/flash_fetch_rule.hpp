// The rule around a change of the system clock dividers: once SIM_CLKDIV1 has
// been written after FMC_PFAPR disabled the flash prefetch for every bus
// master, no instruction or data may come from program flash until PFAPR is
// restored (the write of the value it held before the last disabling write),
// or prefetch is re-enabled for any master.
#pragma once

#include <cstdint>
#include <optional>

namespace k60sim {

class FlashFetchRule {
  public:
    void reset() {
        restore_value_.reset();
        dividers_written_ = false;
    }

    void access_protection_written(std::uint32_t before, std::uint32_t after) {
        const bool all_disabled = (after & prefetch_disables) == prefetch_disables;
        if (restore_value_ && (after == *restore_value_ || !all_disabled)) {
            reset();
            return;
        }
        // Until the dividers change, the latest disabling write names the value to restore.
        if (all_disabled && !dividers_written_) {
            restore_value_ = before;
        }
    }

    void clock_dividers_written() {
        if (restore_value_) {
            dividers_written_ = true;
        }
    }

    bool forbidden() const { return restore_value_.has_value() && dividers_written_; }
    // From the disabling write until the rule lets go: while it can forbid flash.
    bool armed() const { return restore_value_.has_value(); }

  private:
    static constexpr std::uint32_t prefetch_disables = 0x00FF0000; // PFAPR M0PFD..M7PFD

    std::optional<std::uint32_t> restore_value_;
    bool dividers_written_ = false;
};

} // namespace k60sim
