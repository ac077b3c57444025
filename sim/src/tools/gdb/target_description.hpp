// How the GDB server presents the core: the target description (an ARMv7-M core
// with the org.gnu.gdb.arm.m-profile and org.gnu.gdb.arm.m-system features) and
// the protocol's register numbers.
#pragma once

#include "k60sim/types.hpp"

#include <optional>
#include <string_view>

namespace k60sim::tools {

// The target description document ("target.xml").
std::string_view target_description_xml();

// Registers in protocol order: r0-r12, sp, lr, pc (0-15), xpsr (16), then msp,
// psp, primask, basepri, faultmask and control (17-22). The 'g' packet carries
// them all.
constexpr unsigned gdb_register_count = 23;

// The core register behind protocol register `number`; nullopt past the last.
std::optional<CoreRegister> gdb_register(unsigned number);

} // namespace k60sim::tools
