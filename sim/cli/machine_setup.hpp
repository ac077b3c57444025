// A machine set up as the command line asks: its settings, the image loaded and
// what is scheduled on it. Shared by the command-line tool and the Python
// binding, so that both read the same settings the same way.
#pragma once

#include "options.hpp"

#include "k60sim/machine.hpp"

namespace k60sim::cli {

// Sets poll skipping and semihosting (without host streams: the caller attaches
// them), loads the image, opens the trace, then schedules the injections,
// interrupt lines, presses and inputs. Throws Error.
void set_up_machine(Machine& machine, const CliOptions& options);

} // namespace k60sim::cli
