// Spots a poll that may never end: the same instruction reading the same chip
// register with the same value over and over, with no other chip access in
// between. Every `repeats_per_check` such reads the machine asks the chip
// whether that value can ever change.
#pragma once

#include <cstdint>

namespace k60sim::core {

class PollWatch {
  public:
    static constexpr unsigned repeats_per_check = 1000;

    // A read by the core; true when it is time to ask the chip.
    bool read(std::uint32_t pc, std::uint32_t address, std::uint32_t value) {
        if (pc == pc_ && address == address_ && value == value_ && repeats_ > 0) {
            ++repeats_;
        } else {
            pc_ = pc;
            address_ = address;
            value_ = value;
            repeats_ = 1;
        }
        return repeats_ % repeats_per_check == 0;
    }
    // A write, or anything else that breaks the pattern.
    void other_access() { repeats_ = 0; }

    // Whether a read of `value` from `address` at `pc` would continue the pattern.
    bool continues(std::uint32_t pc, std::uint32_t address, std::uint32_t value) const {
        return repeats_ > 0 && pc == pc_ && address == address_ && value == value_;
    }
    // How many more reads of the pattern can pass before the one that asks the chip.
    std::uint64_t reads_before_check() const {
        return repeats_per_check - 1 - repeats_ % repeats_per_check;
    }
    // `count` reads of the pattern that the machine skipped (at most reads_before_check()).
    void skipped(std::uint64_t count) { repeats_ += count; }

  private:
    std::uint32_t pc_ = 0;
    std::uint32_t address_ = 0;
    std::uint32_t value_ = 0;
    std::uint64_t repeats_ = 0;
};

} // namespace k60sim::core
