// Long runs keep bounded histories: an image that toggles the orange LED on
// every loop pass and prints without end, run with a small history limit and
// with the whole run kept, must end with the same summary, console and recent
// edges, while the bounded machine holds a fixed number of entries.
#include "test_images.hpp"

#include <gtest/gtest.h>

namespace sim_core_test {
namespace {

using namespace k60sim;

constexpr Pin orange{'A', 11};
constexpr Pin console_tx{'C', 17};
constexpr std::size_t limit = 200;

Machine busy_machine(std::size_t history_limit) {
    ChipSettings settings;
    settings.history_limit = history_limit;
    return Machine(settings);
}

class LongRunHistory : public ::testing::Test {
  protected:
    void SetUp() override {
        for (Machine* machine : {&bounded, &whole}) {
            machine->load(test_image("busy_output.elf"));
        }
        bounded.set_console_listener([this](std::uint8_t byte) { listened.push_back(byte); });
    }

    void run_both(Picoseconds duration) {
        for (Machine* machine : {&bounded, &whole}) {
            const RunResult result = machine->run_for(duration);
            ASSERT_EQ(result.reason, StopReason::time_limit) << result.message;
        }
    }

    Machine bounded = busy_machine(limit);
    Machine whole = busy_machine(0);
    std::vector<std::uint8_t> listened;
};

TEST_F(LongRunHistory, MemoryStaysBoundedWhileTheRunGoesOn) {
    // The LED's pin and the console's characters each hold at most 2 * limit;
    // the other pins, FTM0 and the clock outputs changed a few times at boot.
    const std::size_t bound = 2 * limit + 2 * limit + 64;
    std::size_t previous_whole = 0;
    for (int slice = 0; slice < 4; ++slice) {
        run_both(milliseconds(20));
        EXPECT_LE(bounded.history_entries(), bound) << "after " << 20 * (slice + 1) << " ms";
        EXPECT_GT(whole.history_entries(), previous_whole) << "the whole run keeps growing";
        previous_whole = whole.history_entries();
    }
    EXPECT_GT(whole.history_entries(), 50 * bound) << "the image really is busy";
}

TEST_F(LongRunHistory, WholeRunFiguresAndRecentEdgesAreThoseOfTheWholeHistory) {
    run_both(milliseconds(60));
    const Summary kept = bounded.summary();
    const Summary all = whole.summary();
    ASSERT_EQ(kept.leds.size(), all.leds.size());
    for (std::size_t i = 0; i < all.leds.size(); ++i) {
        EXPECT_EQ(kept.leds[i].lit, all.leds[i].lit) << all.leds[i].name;
        EXPECT_EQ(kept.leds[i].changes, all.leds[i].changes) << all.leds[i].name;
    }
    EXPECT_GT(all.leds[0].changes, 100 * limit) << "orange toggled far past the limit";
    EXPECT_EQ(kept.first_console_char, all.first_console_char);
    EXPECT_EQ(kept.last_console_char, all.last_console_char);
    EXPECT_EQ(kept.console_baud, all.console_baud);
    EXPECT_EQ(kept.instructions, all.instructions);

    const std::string printed = text(whole.console());
    EXPECT_GT(printed.size(), 2 * limit) << "the console's history was trimmed too";
    EXPECT_EQ(printed.substr(0, 28), "line 0000000\r\nline 0000001\r\n");
    EXPECT_EQ(text(bounded.console()), printed) << "console() keeps every byte";
    EXPECT_EQ(text(listened), printed) << "the listener missed none";

    // The last `limit` entries of each history are always there.
    const auto& chars = bounded.uart_chars(3);
    const auto& all_chars = whole.uart_chars(3);
    ASSERT_GE(chars.size(), limit);
    ASSERT_LT(chars.size(), all_chars.size());
    EXPECT_EQ(chars.back().start, all_chars.back().start);
    EXPECT_EQ(chars.front().start, all_chars[all_chars.size() - chars.size()].start);
    const Picoseconds now = bounded.now();
    for (const auto& [pin, span] :
         {std::pair{orange, microseconds(20)}, std::pair{console_tx, milliseconds(1)}}) {
        const std::vector<PinEdge> recent = bounded.pin_edges(pin, now - span, now);
        const std::vector<PinEdge> expected = whole.pin_edges(pin, now - span, now);
        ASSERT_FALSE(expected.empty());
        ASSERT_EQ(recent.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(recent[i].time, expected[i].time);
            EXPECT_EQ(recent[i].level, expected[i].level);
        }
    }
}

void expect_same_edges(const Machine& kept, const Machine& all, Pin pin, Picoseconds from,
                       Picoseconds to) {
    const std::vector<PinEdge> edges = kept.pin_edges(pin, from, to);
    const std::vector<PinEdge> expected = all.pin_edges(pin, from, to);
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(edges.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(edges[i].time, expected[i].time);
        EXPECT_EQ(edges[i].level, expected[i].level);
    }
}

TEST_F(LongRunHistory, AConsumersWindowIsKeptWhateverTheLimit) {
    // A fixed start (a window given in absolute time) keeps everything after it;
    // one that follows the run (a window before its end) only the recent past.
    constexpr Picoseconds fixed = milliseconds(2);
    constexpr Picoseconds back = milliseconds(1);
    Machine following = busy_machine(limit);
    following.load(test_image("busy_output.elf"));
    bounded.keep_history_from([](Picoseconds) { return fixed; });
    following.keep_history_from([](Picoseconds now) { return now > back ? now - back : 0; });
    run_both(milliseconds(30));
    ASSERT_EQ(following.run_for(milliseconds(30)).reason, StopReason::time_limit);

    const Picoseconds now = whole.now();
    expect_same_edges(bounded, whole, orange, fixed, fixed + microseconds(20));
    expect_same_edges(bounded, whole, console_tx, fixed, now);
    expect_same_edges(following, whole, orange, now - back, now);
    expect_same_edges(following, whole, console_tx, now - back, now);
    EXPECT_GT(bounded.history_entries(), whole.history_entries() / 2) << "kept since 2 ms";
    EXPECT_LT(following.history_entries(), whole.history_entries() / 10) << "only the last 1 ms";
    EXPECT_TRUE(following.pin_edges(orange, fixed, fixed + microseconds(20)).empty())
        << "forgotten: nobody needed it";
}

} // namespace
} // namespace sim_core_test
