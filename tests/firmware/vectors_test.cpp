// Vector table and default_isr: an exception injected while main idles prints
// its one line and returns to the idle loop with every register as it was.
#include "case_name.hpp"
#include "firmware_scripts.hpp"
#include "registers.hpp"
#include "target.hpp"
#include "texts.hpp"

#include <gtest/gtest.h>

namespace firmware_test {
namespace {

using namespace reg;
using k60sim::CoreRegister;

struct ExceptionCase {
    const char* name;
    unsigned number;
    bool interrupts_masked; // PRIMASK while idling; only NMI and hard fault get through
};

// The numbers are exception numbers, so external interrupts start at 16, and 255 is the last that
// fits the single byte the handler is expected to read. The masked rows are limited to 2 and 3,
// because the others would stay pending and print nothing.
const ExceptionCase exception_cases[] = {
    {"nmi", 2, false},       {"hard_fault", 3, false},
    {"svcall", 11, false},   {"systick", 15, false},
    {"irq0", 16, false},     {"last_entry", 255, false},
    {"nmi_masked", 2, true}, {"hard_fault_masked", 3, true},
};

// The core itself stacks r0-r3, r12, lr, pc and xpsr on entry, while r4-r11 survive only if the
// handler saves them. An unchanged sp shows that the stack is balanced again.
constexpr CoreRegister preserved[] = {
    CoreRegister::r0,   CoreRegister::r1,      CoreRegister::r2,  CoreRegister::r3,
    CoreRegister::r4,   CoreRegister::r5,      CoreRegister::r6,  CoreRegister::r7,
    CoreRegister::r8,   CoreRegister::r9,      CoreRegister::r10, CoreRegister::r11,
    CoreRegister::r12,  CoreRegister::sp,      CoreRegister::lr,  CoreRegister::pc,
    CoreRegister::xpsr, CoreRegister::primask,
};

std::string line_for(unsigned number) {
    // "\n****default_isr entered on vector %d*****\r\n\n": each line feed becomes
    // CR LF, the carriage return stays as it is.
    return "\r\n****default_isr entered on vector " + std::to_string(number) + "*****\r\r\n\r\n";
}

class DefaultIsr : public ::testing::TestWithParam<ExceptionCase> {};

TEST_P(DefaultIsr, PrintsItsLineAndResumesTheIdleLoopIntact) {
    const ExceptionCase& param = GetParam();
    Target target;
    target.boot();
    const std::uint32_t idle_pc = target.machine.core_register(CoreRegister::pc);
    // The planted values below are harmless only in main's idle loop, so the test stops if the
    // core idles elsewhere.
    ASSERT_EQ(target.machine.function_at(idle_pc), "main");

    // Each register gets a different value, r3 0x5EED0333 and r12 0x5EED0CCC, so that swapped
    // registers show up as well as lost ones. The cast relies on r0 to r12 being numbered 0 to 12.
    for (unsigned r = 0; r <= 12; ++r) {
        target.machine.set_core_register(static_cast<CoreRegister>(r), 0x5EED0000 + 0x111 * r);
    }
    target.machine.set_core_register(CoreRegister::lr, 0xC0FFEE01);
    target.machine.set_core_register(CoreRegister::primask, param.interrupts_masked ? 1 : 0);
    // Read back after the planting, so the snapshot also holds the sp, pc and xpsr of the idle
    // loop.
    std::vector<std::uint32_t> before;
    for (const CoreRegister reg : preserved) {
        before.push_back(target.machine.core_register(reg));
    }
    // Both marks leave out what the boot printed and accessed, so the comparisons cover the
    // handler alone.
    const std::size_t console_mark = target.console().size();
    const std::size_t log_mark = target.machine.register_accesses().size();

    target.machine.inject_exception(param.number, target.machine.now());
    const k60sim::RunResult result = target.machine.run_until_idle();

    ASSERT_EQ(result.reason, k60sim::StopReason::idle) << result.message;
    EXPECT_EQ(target.console().substr(console_mark), line_for(param.number));
    // The handler must read its vector number from ICSR before it prints, and the script fixes
    // that order.
    AccessScript handler = AccessScript{reads_value(byte, SCB_ICSR, param.number & 0xFF)} +
                           console_script(line_for(param.number));
    if (param.interrupts_masked) {
        handler = with_interrupts_masked(handler);
    }
    EXPECT_EQ(mismatch(target.accesses_since(log_mark), handler, target.machine), "");
    // The index in a failure message is a position in the preserved list: 13 is sp, 16 is xpsr and
    // 17 is primask.
    for (std::size_t i = 0; i < std::size(preserved); ++i) {
        EXPECT_EQ(target.machine.core_register(preserved[i]), before[i]) << "register " << i;
    }
    EXPECT_EQ(target.diagnoses(), "");
}

INSTANTIATE_TEST_SUITE_P(Injected, DefaultIsr, ::testing::ValuesIn(exception_cases), ByRowName());

TEST(DefaultIsrRepeated, PrintsOneLineForEachEntry) {
    Target target;
    target.boot();
    const std::size_t console_mark = target.console().size();
    // Vector 15 comes twice to show that an exception can be entered again after its return.
    // Running to idle after each injection keeps the handlers from overlapping, so the lines
    // appear in the order of injection.
    for (const unsigned number : {15u, 16u, 15u}) {
        target.machine.inject_exception(number, target.machine.now());
        ASSERT_EQ(target.machine.run_until_idle().reason, k60sim::StopReason::idle);
    }
    EXPECT_EQ(target.console().substr(console_mark), line_for(15) + line_for(16) + line_for(15));
}

} // namespace
} // namespace firmware_test
