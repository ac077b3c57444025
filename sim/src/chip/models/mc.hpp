// MC, the mode controller.
//   base, size  0x4007E000, a 4 KB slot (registers 0x0-0x3, 8-bit)
//   interrupts  none
//   clocks      none; no gate
//   pins        none
//
// Modelled: the reset status registers SRSH and SRSL, read-only, reporting the
// settings' values on the first boot and the cause of each later reset. Not
// modelled: the power modes of PMPROT and PMCTRL (stored only).
#pragma once

#include "chip/models/block.hpp"
#include "k60sim/settings.hpp"

#include <optional>

namespace k60sim::models {

class Mc final : public Block {
  public:
    static constexpr std::uint32_t srsh = 0x00, srsl = 0x01, pmprot = 0x02, pmctrl = 0x03;

    Mc(ModelHost& host, const ChipSettings& settings);

    // The cause that the next reset() reports; none: the settings' raw values.
    void set_reset_cause(std::optional<ResetCause> cause) { cause_ = cause; }

    void reset() override;

  private:
    const ChipSettings& settings_;
    std::optional<ResetCause> cause_;
};

} // namespace k60sim::models
