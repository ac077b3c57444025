// Watchdog driver: the unlock sequence with interrupts masked exactly across its
// two writes, and the read-modify-write that clears the enable bit.
#include "case_name.hpp"
#include "firmware_scripts.hpp"
#include "registers.hpp"
#include "target.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace firmware_test {
namespace {

using namespace reg;
using k60sim::CoreRegister;

// Runs two firmware routines on a simulated target and judges them by the register accesses they
// leave in its log. Each test first sets the entry state (PRIMASK, and for some rows the control
// register), then calls the routine by name. It then compares the log with a script of expected
// accesses and reads PRIMASK back. The disable test takes its entry states from a table, the
// unlock test from a plain bool.
struct WatchdogCase {
    const char* name;
    bool masked_on_entry;
    std::optional<std::uint16_t> stctrlh; // preset before the call; the reset value if none
};

const WatchdogCase watchdog_cases[] = {
    {"from_reset", false, std::nullopt},
    {"masked_on_entry", true, std::nullopt},
    {"other_bits_set", false, 0x7FD3},
    {"enable_already_clear", false, 0x01D2},
};

class WdogDisable : public ::testing::TestWithParam<WatchdogCase> {};

TEST_P(WdogDisable, UnlocksMaskedThenClearsOnlyTheEnableBit) {
    Target target;
    if (GetParam().stctrlh) {
        target.machine.preset_register(WDOG_STCTRLH, 2, *GetParam().stctrlh);
    }
    target.machine.set_core_register(CoreRegister::primask, GetParam().masked_on_entry ? 1 : 0);
    target.call_and_idle("wdog_disable");

    const auto& log = target.machine.register_accesses();
    EXPECT_EQ(mismatch(log, wdog_disable_script(), target.machine), "");
    // The two unlock writes come first, so index 2 is the read, which must return the preset
    // value. The size check is needed because a failed EXPECT above does not stop the test.
    if (GetParam().stctrlh && log.size() > 2) {
        EXPECT_EQ(log[2].value, *GetParam().stctrlh);
    }
    // Zero is expected for the masked_on_entry row too: the routine leaves interrupts enabled
    // instead of restoring the entry state.
    EXPECT_EQ(target.machine.core_register(CoreRegister::primask), 0u);
}

INSTANTIATE_TEST_SUITE_P(Entry, WdogDisable, ::testing::ValuesIn(watchdog_cases), ByRowName());

class WdogUnlock : public ::testing::TestWithParam<bool> {};

TEST_P(WdogUnlock, LeavesInterruptsEnabledWhateverTheyWereOnEntry) {
    Target target;
    target.machine.set_core_register(CoreRegister::primask, GetParam() ? 1 : 0);
    target.call_and_idle("wdog_unlock");
    const AccessScript unlock = {with_interrupts_masked(writes(half, WDOG_UNLOCK, 0xC520)),
                                 with_interrupts_masked(writes(half, WDOG_UNLOCK, 0xD928))};
    EXPECT_EQ(mismatch(target.machine.register_accesses(), unlock, target.machine), "");
    EXPECT_EQ(target.machine.core_register(CoreRegister::primask), 0u);
}

INSTANTIATE_TEST_SUITE_P(MaskedOnEntry, WdogUnlock, ::testing::Bool(),
                         [](const auto& row) { return row.param ? "masked" : "enabled"; });

} // namespace
} // namespace firmware_test
