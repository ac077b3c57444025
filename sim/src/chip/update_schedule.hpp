// The times at which a block asked to be brought up to date.
#pragma once

#include "k60sim/types.hpp"

#include <functional>
#include <limits>
#include <queue>
#include <vector>

namespace k60sim {

inline constexpr Picoseconds never = std::numeric_limits<Picoseconds>::max();

class UpdateSchedule {
  public:
    void request(Picoseconds when) {
        if (when != next()) {
            times_.push(when);
        }
    }
    Picoseconds next() const { return times_.empty() ? never : times_.top(); }
    // Drops every request at or before `now`; true if there was one.
    bool take_due(Picoseconds now) {
        bool due = false;
        while (!times_.empty() && times_.top() <= now) {
            times_.pop();
            due = true;
        }
        return due;
    }
    void clear() { times_ = {}; }

  private:
    std::priority_queue<Picoseconds, std::vector<Picoseconds>, std::greater<>> times_;
};

} // namespace k60sim
