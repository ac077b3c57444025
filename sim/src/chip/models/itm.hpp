// ITM, the Cortex-M4's instrumentation trace macrocell.
//   base, size  0xE0000000, 4 KB (32-bit registers; the stimulus ports also
//               take byte and halfword writes)
//   interrupts  none
//   clocks      none
//   pins        none (no TPIU or SWO)
//
// Modelled: the 32 stimulus ports accept writes and read 1 (FIFOREADY: the port
// can always take data), TER, TPR and TCR are stored (TCR's BUSY reads 0), and
// the lock: LSR reads locked at reset, a write of 0xC5ACCE55 to LAR unlocks
// TER, TPR and TCR, any other value locks them again (a locked write is ignored
// and reported). Nothing is traced out (no TPIU or SWO): a stimulus write to an
// enabled port, and TER, TPR, TCR writes that would trace, are reported once
// each. Not modelled: the integration registers, TPR's unprivileged access
// rule.
#pragma once

#include "chip/models/block.hpp"
#include "chip/models/debug_component.hpp"

namespace k60sim::models {

class Itm final : public Block {
  public:
    static constexpr unsigned ports = 32;
    static constexpr std::uint32_t stim(unsigned n) { return 4 * n; }
    static constexpr std::uint32_t ter = 0xE00, tpr = 0xE40, tcr = 0xE80;
    static constexpr Field itmena = bit(0);

    explicit Itm(ModelHost& host);

    void reset() override;
    std::uint32_t read(std::uint32_t offset) override;
    void write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) override;
    void preset(std::uint32_t offset, std::uint32_t value) override;
    std::string unmodelled_at(std::uint32_t offset) const override;

  private:
    void write_control(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes);

    bool unlocked_ = false;
    debug_component::ReportOnce reports_;
};

} // namespace k60sim::models
