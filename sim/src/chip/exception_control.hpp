// What the system control space's models (NVIC, SCB, SysTick) may see and change
// of the core's exception state, by exception number (1 reset, 2 NMI, 3 hard
// fault, 4 memory management, 5 bus fault, 6 usage fault, 11 SVCall, 12 debug
// monitor, 14 PendSV, 15 SysTick, 16 + n IRQ n). The state itself and the rules
// that use it are the core's (core/exception_state.hpp); peripherals never come
// here: they drive interrupt lines (ModelHost::set_interrupt_line).
#pragma once

#include <cstdint>

namespace k60sim {

// SCB registers that configure the core and report its faults: plain values the
// SCB model reads and writes, the core's exception model consults and sets.
struct SystemControlRegisters {
    std::uint32_t vtor = 0;
    std::uint32_t ccr = 0x00000200; // STKALIGN set, as on r0p1
    std::uint32_t scr = 0;
    std::uint32_t cfsr = 0;
    std::uint32_t hfsr = 0;
    std::uint32_t mmfar = 0;
    std::uint32_t bfar = 0;
};

class ExceptionControl {
  public:
    virtual ~ExceptionControl() = default;

    // ISER/ICER for IRQs, SHCSR's MEMFAULTENA/BUSFAULTENA/USGFAULTENA for 4-6;
    // every other exception is always enabled.
    virtual bool enabled(unsigned number) const = 0;
    virtual void set_enabled(unsigned number, bool on) = 0;
    // ISPR/ICPR, ICSR's set and clear bits, STIR, SHCSR's pending bits.
    virtual bool pending(unsigned number) const = 0;
    virtual void set_pending(unsigned number, bool on) = 0;
    // IABR, SHCSR's active bits (writable there, as the architecture allows).
    virtual bool active(unsigned number) const = 0;
    virtual void set_active(unsigned number, bool on) = 0;
    // IPR and SHPR bytes (the implemented bits only); fixed priorities read 0.
    virtual std::uint8_t priority(unsigned number) const = 0;
    virtual void set_priority(unsigned number, std::uint8_t value) = 0;
    // AIRCR.PRIGROUP.
    virtual unsigned priority_grouping() const = 0;
    virtual void set_priority_grouping(unsigned prigroup) = 0;

    // ICSR's read-only fields.
    virtual unsigned active_exception() const = 0;  // VECTACTIVE: IPSR
    virtual unsigned pending_exception() const = 0; // VECTPENDING, 0 if none
    virtual bool returns_to_base() const = 0;       // RETTOBASE
    virtual bool interrupt_pending() const = 0;     // ISRPENDING (an IRQ, not NMI/faults)

    // AIRCR.VECTCLRACTIVE: every active state cleared (a debugger's reset aid).
    virtual void clear_active() = 0;

    virtual SystemControlRegisters& registers() = 0;
};

} // namespace k60sim
