// SCB, the Cortex-M4 system control block.
//   base, size  0xE000ED00, 0x90 bytes (registers 0x00-0x8B, 32-bit, byte and
//               halfword accessible like the rest of the system control space)
//   interrupts  pends NMI, PendSV and SysTick (ICSR) in the exception state;
//               SYSRESETREQ resets the chip
//   clocks      none
//   pins        none
//
// Its registers are views of the core's exception state
// (chip/exception_control.hpp): ICSR (VECTACTIVE, RETTOBASE, VECTPENDING,
// ISRPENDING, the set and clear bits of PendSV, SysTick and NMI), VTOR (TBLOFF,
// bits 29-7), AIRCR (key-protected: PRIGROUP, SYSRESETREQ as a software reset,
// VECTCLRACTIVE), SCR (SLEEPONEXIT, SLEEPDEEP stored, SEVONPEND), CCR
// (NONBASETHRDENA, USERSETMPEND stored, UNALIGN_TRP, DIV_0_TRP, BFHFNMIGN
// stored, STKALIGN), SHPR1-3 (4 implemented bits per byte), SHCSR (the fault
// enables, the active and pending bits), and the fault status registers CFSR,
// HFSR (write-1-to-clear), MMFAR, BFAR. Stored only: DFSR, AFSR, CPACR. Not
// modelled, and reported when used: AIRCR.VECTRESET (a debugger's core-only
// reset). CPUID and the feature registers read the Cortex-M4 r0p1 values.
#pragma once

#include "chip/exception_control.hpp"
#include "chip/models/block.hpp"

namespace k60sim::models {

class Scb final : public Block {
  public:
    static constexpr std::uint32_t cpuid = 0x00, icsr = 0x04, vtor = 0x08, aircr = 0x0C, scr = 0x10,
                                   ccr = 0x14, shpr1 = 0x18, shpr2 = 0x1C, shpr3 = 0x20,
                                   shcsr = 0x24, cfsr = 0x28, hfsr = 0x2C, dfsr = 0x30,
                                   mmfar = 0x34, bfar = 0x38, afsr = 0x3C, cpacr = 0x88;

    static constexpr Field vectactive{0, 9};
    static constexpr Field rettobase = bit(11);
    static constexpr Field vectpending{12, 9};
    static constexpr Field isrpending = bit(22);
    static constexpr Field tbloff{7, 23};
    static constexpr Field vectkey{16, 16};
    static constexpr Field prigroup{8, 3};
    static constexpr Field sysresetreq = bit(2);

    Scb(ModelHost& host, ExceptionControl& exceptions);

    void reset() override;
    std::uint32_t read(std::uint32_t offset) override;
    void write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) override;
    void preset(std::uint32_t offset, std::uint32_t value) override;

  private:
    std::uint32_t system_handler_state() const; // SHCSR
    void write_system_handler_state(std::uint32_t value);
    std::uint32_t priorities(std::uint32_t offset) const; // SHPRn
    void write_priorities(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes);

    ExceptionControl& exceptions_;
};

} // namespace k60sim::models
