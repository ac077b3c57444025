// A block's line to the machine. Everything the block asks passes through; the
// times it asked to be updated at also stay here, so that the chip updates only
// the blocks that have something due, and a block whose timer stopped or
// restarted can withdraw what it no longer needs (a stale time would otherwise
// end an idle jump early).
#pragma once

#include "chip/forwarding_host.hpp"
#include "chip/update_schedule.hpp"

namespace k60sim {

class UpdatePort final : public ForwardingHost {
  public:
    using ForwardingHost::ForwardingHost;

    void request_update_at(Picoseconds when) override {
        schedule_.request(when);
        ForwardingHost::request_update_at(when);
    }

    // The earliest time asked for, or `never`.
    Picoseconds next() const { return schedule_.next(); }
    // Forgets every time asked for at or before `now`; true if there was one.
    bool take_due(Picoseconds now) { return schedule_.take_due(now); }
    void withdraw() { schedule_.clear(); }

  private:
    UpdateSchedule schedule_;
};

} // namespace k60sim
