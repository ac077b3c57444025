// Application: vfnFTMEdgeAligned's six register steps, the PWM it leaves on
// PTC1, and main's greeting before the timer is touched.
#include "case_name.hpp"
#include "firmware_scripts.hpp"
#include "registers.hpp"
#include "target.hpp"
#include "texts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace firmware_test {
namespace {

using namespace reg;

struct FtmCase {
    const char* name;
    std::uint32_t period, duty;
    std::optional<std::uint32_t> scgc6; // preset gates; the reset value if none
};

// The gate presets surround bit 24, the FTM0 gate: 0xFEFFFFFF sets every bit but that one, and
// 0x41000001 has it set already. The last two rows would expose a parameter cut to 16 bits on its
// way to the registers.
const FtmCase ftm_cases[] = {
    {"mains_arguments", 4, 2, std::nullopt},
    {"other_gates_kept", 4, 2, 0x2AC55A01},
    {"all_other_gates_set", 9, 3, 0xFEFFFFFF},
    {"gate_already_set", 1, 1, 0x41000001},
    {"above_16_bits", 0x00012345, 0x00010000, std::nullopt},
    {"full_32_bits", 0xFFFFFFFF, 0x80000001, std::nullopt},
};

class FtmEdgeAligned : public ::testing::TestWithParam<FtmCase> {};

TEST_P(FtmEdgeAligned, MakesSixStepsWithTheParametersUnchanged) {
    const FtmCase& param = GetParam();
    Target target;
    target.bring_up();
    if (param.scgc6) {
        target.machine.preset_register(SIM_SCGC6, 4, *param.scgc6);
    }
    // Accesses logged up to here, such as those of bring_up, stay out of the comparison.
    const std::size_t mark = target.machine.register_accesses().size();
    target.machine.call("vfnFTMEdgeAligned", {param.period, param.duty});

    const std::vector<k60sim::RegisterAccess> accesses = target.accesses_since(mark);
    EXPECT_EQ(mismatch(accesses, ftm_edge_aligned_script(param.period, param.duty), target.machine),
              "");
    // The first access is the read half of the gate's read-modify-write, so it must return the
    // preset. EXPECT_EQ lets the test go on after a mismatch, hence the check for an empty list
    // before indexing.
    if (param.scgc6 && !accesses.empty()) {
        EXPECT_EQ(accesses[0].value, *param.scgc6);
    }
}

INSTANTIATE_TEST_SUITE_P(Parameters, FtmEdgeAligned, ::testing::ValuesIn(ftm_cases), ByRowName());

// Rising and falling edges of PTC1 over `window` from `from`: every period must be
// (period + 1) bus ticks long and high for `duty` ticks.
void expect_pwm(const Target& target, k60sim::Picoseconds from, k60sim::Picoseconds window,
                std::uint64_t period_ticks, std::uint64_t high_ticks) {
    // At a 50 MHz bus one tick is 20,000 ps.
    const k60sim::Picoseconds tick =
        k60sim::picoseconds_per_second / target.machine.clocks().bus_hz;
    const std::vector<k60sim::PinEdge> edges =
        target.machine.pin_edges({'C', 1}, from, from + window);
    std::vector<k60sim::Picoseconds> rises;
    for (std::size_t i = 0; i < edges.size(); ++i) {
        if (!edges[i].level) {
            continue;
        }
        rises.push_back(edges[i].time);
        // The last rise may have its fall beyond the window, so its high time is left unchecked.
        if (i + 1 < edges.size()) {
            EXPECT_FALSE(edges[i + 1].level);
            EXPECT_EQ(edges[i + 1].time - edges[i].time, high_ticks * tick) << "period " << i;
        }
    }
    // One period of slack allows for a window that opens mid-period: 5 us with 5 ticks of 20 ns
    // gives 50 periods, so at least 49 rises. Without this check, a silent pin would pass both
    // loops.
    ASSERT_GE(rises.size(), window / (period_ticks * tick) - 1);
    for (std::size_t i = 1; i < rises.size(); ++i) {
        EXPECT_EQ(rises[i] - rises[i - 1], period_ticks * tick) << "period " << i;
    }
}

TEST(Pwm, AfterTheBootPtc1Has100nsPeriodsWith40nsHigh) {
    Target target;
    target.boot();
    // The picosecond values below hold only for a 20 ns tick, so another bus clock ends the test
    // here.
    ASSERT_EQ(target.machine.clocks().bus_hz, 50'000'000u);
    const k60sim::Picoseconds start = target.machine.now();
    target.machine.run_for(k60sim::microseconds(5));
    expect_pwm(target, start, k60sim::microseconds(5), 5, 2);

    // 5 ticks of 20 ns, 2 of them high.
    const std::vector<k60sim::PinEdge> edges =
        target.machine.pin_edges({'C', 1}, start, start + k60sim::microseconds(5));
    ASSERT_GE(edges.size(), 3u);
    // If the window opens while the pin is high, the first edge is a fall and the first rise is
    // edge 1.
    const std::size_t rise = edges[0].level ? 0 : 1;
    EXPECT_EQ(edges[rise + 1].time - edges[rise].time, 40'000u);
    EXPECT_EQ(edges[rise + 2].time - edges[rise].time, 100'000u);
    const k60sim::Summary summary = target.machine.summary();
    // One period of 100 ns is 10 MHz, and 2 high ticks out of 5 give 0.4.
    EXPECT_DOUBLE_EQ(summary.pwm_frequency_hz, 10e6);
    EXPECT_DOUBLE_EQ(summary.pwm_duty, 0.4);
}

struct WaveformCase {
    const char* name;
    std::uint32_t period, duty;
};

// With 20 ns ticks these are 200 ns periods with 60 ns high, and 40 ns periods with 20 ns high.
const WaveformCase waveform_cases[] = {{"period_9_duty_3", 9, 3}, {"period_1_duty_1", 1, 1}};

class PwmOfCall : public ::testing::TestWithParam<WaveformCase> {};

TEST_P(PwmOfCall, HasPeriodPlusOneTicksAndDutyTicksHigh) {
    Target target;
    target.bring_up();
    target.machine.call("vfnFTMEdgeAligned", {GetParam().period, GetParam().duty});
    const k60sim::Picoseconds start = target.machine.now();
    target.wait(k60sim::microseconds(5));
    // expect_pwm takes the whole period in ticks, one more than the value written to FTM0_MOD.
    expect_pwm(target, start, k60sim::microseconds(5), GetParam().period + 1, GetParam().duty);
}

INSTANTIATE_TEST_SUITE_P(Arguments, PwmOfCall, ::testing::ValuesIn(waveform_cases), ByRowName());

// The SIM_SCGC6 gate counts as the timer because vfnFTMEdgeAligned opens it before it writes any
// FTM0 register.
bool is_timer_access(const k60sim::RegisterAccess& access) {
    return access.address == SIM_SCGC6 ||
           (access.address >= FTM0_FIRST && access.address < FTM0_END);
}

TEST(Main, GreetsBeforeTouchingTheTimerAndPrintsNothingAfter) {
    Target target;
    target.boot();
    const auto& log = target.machine.register_accesses();
    const auto first_timer = std::find_if(log.begin(), log.end(), is_timer_access);
    ASSERT_NE(first_timer, log.end());
    const auto last_data = std::find_if(log.rbegin(), log.rend(), [](const auto& access) {
        return access.write && access.address == CONSOLE + UART_D;
    });
    ASSERT_NE(last_data, log.rend());
    // base() of a reverse iterator points one past its element, so stepping back gives the last
    // console write as a forward iterator. Comparing the two iterators then compares positions in
    // the log.
    EXPECT_LT(last_data.base() - 1, first_timer);
    EXPECT_EQ(last_data->value, static_cast<std::uint32_t>('\n'));

    const std::string console = target.console();
    const std::string greeting_line = on_console(greeting);
    // A shorter console would make the unsigned subtraction below wrap around.
    ASSERT_GE(console.size(), greeting_line.size());
    // Only the tail is compared, since the boot report precedes the greeting.
    EXPECT_EQ(console.substr(console.size() - greeting_line.size()), greeting_line);

    // The count is taken before the extra 20 ms: main now spins in its empty loop while the timer
    // makes the PWM, so neither console nor log may grow.
    const std::size_t accesses = log.size();
    target.machine.run_for(k60sim::milliseconds(20));
    EXPECT_EQ(target.console(), console);
    EXPECT_EQ(target.machine.register_accesses().size(), accesses);
    EXPECT_EQ(target.machine.function_at(target.machine.core_register(k60sim::CoreRegister::pc)),
              "main");
}

} // namespace
} // namespace firmware_test
