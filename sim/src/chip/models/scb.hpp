// SCB, the Cortex-M4 system control block (0xE000ED00, 32-bit registers).
// Modelled: CPUID (r0p1), ICSR's VECTACTIVE as the machine's exception model
// sets it, VTOR (TBLOFF, bits 29-7) for the machine's vector fetches, AIRCR
// (key-protected; SYSRESETREQ resets the chip as a software reset), and the
// fault status registers write-1-to-clear. Stored only: SCR, CCR, SHPR1-3 (the
// four implemented priority bits of each byte), SHCSR, MMFAR, BFAR, AFSR and
// CPACR. Not modelled, and reported when written: pending exceptions from ICSR,
// VECTRESET/VECTCLRACTIVE, the fault enables of SHCSR and the trapping and
// stack-alignment options of CCR (the machine's exception model does not
// consult them). The feature registers read the Cortex-M4 values.
#pragma once

#include "chip/models/block.hpp"

namespace k60sim::models {

class Scb final : public Block {
  public:
    static constexpr std::uint32_t cpuid = 0x00, icsr = 0x04, vtor = 0x08, aircr = 0x0C, scr = 0x10,
                                   ccr = 0x14, shpr1 = 0x18, shpr2 = 0x1C, shpr3 = 0x20,
                                   shcsr = 0x24, cfsr = 0x28, hfsr = 0x2C, dfsr = 0x30,
                                   mmfar = 0x34, bfar = 0x38, afsr = 0x3C, cpacr = 0x88;

    static constexpr Field vectactive{0, 9};
    static constexpr Field tbloff{7, 23};
    static constexpr Field vectkey{16, 16};
    static constexpr Field prigroup{8, 3};
    static constexpr Field sysresetreq = bit(2);

    explicit Scb(ModelHost& host);

    void reset() override;
    std::uint32_t read(std::uint32_t offset) override;
    void write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) override;

    std::uint32_t vector_table() const { return stored(vtor); }
    void set_active_exception(unsigned number);

  private:
    unsigned active_exception_ = 0;
};

} // namespace k60sim::models
