// FPB, the Cortex-M4's flash patch and breakpoint unit.
//   base, size  0xE0002000, 4 KB (32-bit registers)
//   interrupts  none
//   clocks      none
//   pins        none
//
// Modelled as storage: FP_CTRL (ENABLE, written only with KEY = 1; NUM_CODE 6
// instruction and NUM_LIT 2 literal comparators, REV 0), FP_REMAP (REMAP;
// RMPSPT reads 1: the Cortex-M4 can remap), FP_COMP0-7 (ENABLE, COMP, REPLACE).
// Not modelled: the comparators' effect: no breakpoint is taken and no fetch is
// remapped; enabling the unit with an enabled comparator is reported once.
// LAR/LSR (no lock on the Cortex-M4's FPB) and the identification registers
// read the Cortex-M4 values.
#pragma once

#include "chip/models/block.hpp"
#include "chip/models/debug_component.hpp"

namespace k60sim::models {

class Fpb final : public Block {
  public:
    static constexpr unsigned comparators = 8;
    static constexpr std::uint32_t ctrl = 0x000, remap = 0x004;
    static constexpr std::uint32_t comp(unsigned n) { return 0x008 + 4 * n; }
    static constexpr Field enable = bit(0);
    static constexpr Field key = bit(1);
    static constexpr Field num_code{4, 4};
    static constexpr Field num_lit{8, 4};

    explicit Fpb(ModelHost& host);

    std::uint32_t read(std::uint32_t offset) override;
    void write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) override;

  private:
    debug_component::ReportOnce reports_;
};

} // namespace k60sim::models
