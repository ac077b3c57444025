// Collects a pin's level changes in time order, dropping "changes" to the level
// the pin already has, and only those inside a window [from, to).
#pragma once

#include "k60sim/types.hpp"

#include <vector>

namespace k60sim {

class PinLevels {
  public:
    // `level`: the pin's level just before `from`.
    PinLevels(Picoseconds from, Picoseconds to, bool level) : from_(from), to_(to), level_(level) {}

    // The pin takes `level` at `time` (calls come in time order).
    void set(Picoseconds time, bool level) {
        if (time < from_) {
            level_ = level;
            return;
        }
        if (time >= to_ || level == level_) {
            return;
        }
        level_ = level;
        edges_.push_back({time, level});
    }

    bool level() const { return level_; }
    bool past_window(Picoseconds time) const { return time >= to_; }
    std::vector<PinEdge> take() { return std::move(edges_); }

  private:
    Picoseconds from_;
    Picoseconds to_;
    bool level_;
    std::vector<PinEdge> edges_;
};

} // namespace k60sim
