#include "tools/gdb/target_description.hpp"

#include <array>

namespace k60sim::tools {

std::string_view target_description_xml() {
    // GDB's ARM support recognises the M-profile core by the first feature's
    // name and register names, and the banked stack pointers by the second's:
    // with msp and psp it unwinds an exception frame from the stack that the
    // frame's EXC_RETURN names. The masks and CONTROL ride along in the same
    // feature (gdb shows registers it does not know as they are). The numbers
    // are the order of the 'g' packet.
    return R"(<?xml version="1.0"?>
<!DOCTYPE target SYSTEM "gdb-target.dtd">
<target version="1.0">
  <architecture>arm</architecture>
  <feature name="org.gnu.gdb.arm.m-profile">
    <reg name="r0" bitsize="32" regnum="0"/>
    <reg name="r1" bitsize="32"/>
    <reg name="r2" bitsize="32"/>
    <reg name="r3" bitsize="32"/>
    <reg name="r4" bitsize="32"/>
    <reg name="r5" bitsize="32"/>
    <reg name="r6" bitsize="32"/>
    <reg name="r7" bitsize="32"/>
    <reg name="r8" bitsize="32"/>
    <reg name="r9" bitsize="32"/>
    <reg name="r10" bitsize="32"/>
    <reg name="r11" bitsize="32"/>
    <reg name="r12" bitsize="32"/>
    <reg name="sp" bitsize="32" type="data_ptr"/>
    <reg name="lr" bitsize="32"/>
    <reg name="pc" bitsize="32" type="code_ptr"/>
    <reg name="xpsr" bitsize="32" regnum="16"/>
  </feature>
  <feature name="org.gnu.gdb.arm.m-system">
    <reg name="msp" bitsize="32" regnum="17" type="data_ptr" group="system"/>
    <reg name="psp" bitsize="32" type="data_ptr" group="system"/>
    <reg name="primask" bitsize="32" type="uint32" group="system"/>
    <reg name="basepri" bitsize="32" type="uint32" group="system"/>
    <reg name="faultmask" bitsize="32" type="uint32" group="system"/>
    <reg name="control" bitsize="32" type="uint32" group="system"/>
  </feature>
</target>
)";
}

std::optional<CoreRegister> gdb_register(unsigned number) {
    static constexpr std::array<CoreRegister, gdb_register_count> order{
        CoreRegister::r0,        CoreRegister::r1,      CoreRegister::r2,
        CoreRegister::r3,        CoreRegister::r4,      CoreRegister::r5,
        CoreRegister::r6,        CoreRegister::r7,      CoreRegister::r8,
        CoreRegister::r9,        CoreRegister::r10,     CoreRegister::r11,
        CoreRegister::r12,       CoreRegister::sp,      CoreRegister::lr,
        CoreRegister::pc,        CoreRegister::xpsr,    CoreRegister::msp,
        CoreRegister::psp,       CoreRegister::primask, CoreRegister::basepri,
        CoreRegister::faultmask, CoreRegister::control,
    };
    if (number >= order.size()) {
        return std::nullopt;
    }
    return order[number];
}

} // namespace k60sim::tools
