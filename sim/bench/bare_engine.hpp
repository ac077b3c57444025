// The reference for k60sim's speed: a bare Unicorn engine with the chip's two
// memories and no hook at all, running one guest function to its return.
#pragma once

#include <cstdint>
#include <vector>

struct uc_struct; // Unicorn's engine

namespace k60sim::bench {

struct BareMemory {
    std::vector<std::uint8_t> flash; // from 0x00000000
    std::vector<std::uint8_t> sram;  // from 0x1FFF0000
};

class BareEngine {
  public:
    explicit BareEngine(const BareMemory& memory);
    ~BareEngine();
    BareEngine(const BareEngine&) = delete;
    BareEngine& operator=(const BareEngine&) = delete;

    // Calls the Thumb function at `entry` with r0-r3 = `args` and the stack at
    // `stack`, runs it until it returns, and gives r0. Throws std::runtime_error
    // if the engine stops any other way.
    std::uint32_t call(std::uint32_t entry, const std::vector<std::uint32_t>& args,
                       std::uint32_t stack);

  private:
    ::uc_struct* engine_ = nullptr;
};

} // namespace k60sim::bench
