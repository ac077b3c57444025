// Wall time since construction, for the benchmark's figures.
#pragma once

#include <chrono>

namespace k60sim::bench {

class WallClock {
  public:
    double seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

  private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

} // namespace k60sim::bench
