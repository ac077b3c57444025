// NVIC, the Cortex-M4's nested vectored interrupt controller.
//   base, size  0xE000E100, 0x400 bytes (registers 0x000-0x35F); STIR at
//               0xE000EF00, 4 bytes (32-bit registers, byte and halfword too)
//   interrupts  takes IRQ 0-94 in (chip/interrupt_lines.hpp); STIR pends them
//   clocks      none
//   pins        none
//
// For the K60's 95 interrupt lines (IRQ 0-94; the bits and priority bytes of
// IRQ 95 read 0). Views of the core's exception state
// (chip/exception_control.hpp): ISER0-2/ICER0-2 (enables), ISPR0-2/ICPR0-2
// (pending), IABR0-2 (active, read only), IPR0-23 (one priority byte per IRQ,
// the top 4 bits implemented: 0xFF reads 0xF0) and STIR at 0xE000EF00 (write an
// IRQ number to pend it). Every access is as privileged code makes it: the
// unprivileged access rules (CCR.USERSETMPEND) are not modelled.
#pragma once

#include "chip/exception_control.hpp"
#include "chip/interrupt_lines.hpp"
#include "chip/models/block.hpp"

namespace k60sim::models {

class Nvic final : public Block {
  public:
    static constexpr std::uint32_t iser = 0x000, icer = 0x080, ispr = 0x100, icpr = 0x180,
                                   iabr = 0x200, ipr = 0x300;
    static constexpr unsigned line_count = irq::line_count;

    Nvic(ModelHost& host, ExceptionControl& exceptions);

    std::uint32_t read(std::uint32_t offset) override;
    void write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) override;
    void preset(std::uint32_t offset, std::uint32_t value) override;

  private:
    ExceptionControl& exceptions_;
};

// NVIC_STIR at 0xE000EF00, apart from the rest of the NVIC (the SCB, the MPU and
// the debug registers lie between): a write of an IRQ number pends it.
class SoftwareTrigger final : public Block {
  public:
    SoftwareTrigger(ModelHost& host, ExceptionControl& exceptions);

    std::uint32_t read(std::uint32_t offset) override;
    void write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) override;

  private:
    ExceptionControl& exceptions_;
};

} // namespace k60sim::models
