// What the chip models may ask of the machine that runs them.
#pragma once

#include "k60sim/types.hpp"

#include <string_view>

namespace k60sim {

class ModelHost {
  public:
    virtual ~ModelHost() = default;

    // Current simulated time.
    virtual Picoseconds now() const = 0;

    // Asks the machine to call Chip::update() once simulated time reaches `when`
    // (a lock delay ending, a character leaving a shift register, ...).
    virtual void request_update_at(Picoseconds when) = 0;

    // The firmware touched something the model does not know (an unknown offset,
    // a wrong width): reported with time, pc and function by the machine; the run goes on.
    virtual void guest_error(std::string_view text) = 0;

    // The firmware used a feature of a block that the model does not implement.
    virtual void unimplemented(std::string_view text) = 0;

    // A rule of the chip was broken (a clock above its limit, a watchdog rule, ...):
    // the machine records a diagnosis with time, pc and function and stops the run.
    virtual void rule_broken(std::string_view text) = 0;

    // The chip resets itself (for example a broken watchdog unlock sequence).
    // The machine resets chip and core after the current instruction; the next
    // boot's MC_SRSH/MC_SRSL name `cause`.
    virtual void chip_reset(ResetCause cause) = 0;

    // Interrupt request line `line` (chip/interrupt_lines.hpp) is now high or
    // low. A level signal: a peripheral holds it high while its flag and enable
    // are both set; the NVIC latches it as pending by the architecture's rules.
    virtual void set_interrupt_line(unsigned line, bool high) = 0;
};

} // namespace k60sim
