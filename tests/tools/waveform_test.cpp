// The waveform writers on small hand-made traces: what a viewer would read back.
#include "tools/waveform/svg_writer.hpp"
#include "tools/waveform/time_text.hpp"
#include "tools/waveform/vcd_writer.hpp"

#include "k60sim/error.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace k60sim::tools {
namespace {

// Checks the text forms of times and time windows, then the VCD and SVG output made from pin
// traces built by hand. Times are whole picoseconds, and this constant lets the tables below state
// them in nanoseconds. The writer tests build traces, often with pwm(), render them into a string
// through vcd_text() or svg_text(), and look for exact fragments in it. The tests share no state,
// so they can run in any order.
constexpr Picoseconds ns = 1'000;

// Parsing must be exact or refused, never rounded: 8.68us is 8,680,000 ps, while 0.0005ns would be
// half a picosecond and gives no value. The micro sign is spelled as its two UTF-8 bytes.
TEST(Duration, ParsesUnitsExactly) {
    struct Case {
        const char* text;
        std::optional<Picoseconds> expected;
    };
    const Case cases[] = {
        {"0ps", 0},
        {"1ps", 1},
        {"100ns", 100 * ns},
        {"100 ns", 100 * ns},
        {"8.68us", 8'680 * ns},
        {"8.68\xC2\xB5s", 8'680 * ns},
        {"2ms", 2'000'000 * ns},
        {"1.5s", 1'500'000'000'000},
        {".5ns", 500},
        {"0.0005ns", std::nullopt}, // finer than 1 ps
        {"10", std::nullopt},       // no unit
        {"ms", std::nullopt},       // no number
        {"1.2.3us", std::nullopt},
        {"5 minutes", std::nullopt},
        {"-1us", std::nullopt},
        {"99999999999s", std::nullopt}, // does not fit
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_duration(c.text), c.expected) << c.text;
    }
}

// This form loses no digits: 1,000,001 ps prints as 1.000001 µs, not as 1 µs. Zero has no natural
// unit and prints in seconds.
TEST(Duration, FormatsInTheLargestReadableUnit) {
    struct Case {
        Picoseconds time;
        const char* expected;
    };
    const Case cases[] = {
        {0, "0 s"},
        {1, "1 ps"},
        {40 * ns, "40 ns"},
        {8'680 * ns, "8.68 \xC2\xB5s"},
        {9'900'000 * ns, "9.9 ms"},
        {picoseconds_per_second, "1 s"},
        {1'000'001, "1.000001 \xC2\xB5s"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format_duration(c.time), c.expected) << c.time;
    }
}

TEST(Duration, FormatsApproximatelyForTitles) {
    EXPECT_EQ(format_duration_approximately(8'956'867'655), "8.957 ms");
    EXPECT_EQ(format_duration_approximately(100 * ns), "100 ns");
    EXPECT_EQ(format_duration_approximately(0), "0 s");
    // The start is rounded more finely the narrower the window is: to 10 ns here for a window of
    // 400 ns, but to 10 µs on the next line for one of 200 µs.
    EXPECT_EQ(describe_window(9'136'867'655, 9'136'867'655 + 400 * ns), "400 ns from 9.13687 ms");
    EXPECT_EQ(describe_window(8'956'867'655, 9'156'867'655), "200 \xC2\xB5s from 8.96 ms");
    EXPECT_EQ(describe_window(0, 1'000 * ns), "1 \xC2\xB5s from 0 s");
}

TEST(TimeWindow, ResolvesBoundsAgainstTheEndOfTheRun) {
    struct Case {
        const char* text;
        Picoseconds from; // with the run ending at 10 us
        Picoseconds to;
    };
    // A bound relative to the end gets its value only in resolve(): with a run of 10 us, end-1us
    // is 9 us. An offset larger than the run stops at 0 instead of wrapping the unsigned time,
    // whereas a bound after the end is kept as it is.
    const Case cases[] = {
        {"1us:2us", 1'000 * ns, 2'000 * ns},
        {"end-1us:end", 9'000 * ns, 10'000 * ns},
        {"END-20us:END+500ns", 0, 10'500 * ns}, // clamped at power-on
        {"5us:end+1us", 5'000 * ns, 11'000 * ns},
    };
    for (const Case& c : cases) {
        const auto window = parse_time_window(c.text);
        // ASSERT rather than EXPECT, because the lines after it dereference the window.
        ASSERT_TRUE(window) << c.text;
        EXPECT_EQ(window->from.resolve(10'000 * ns), c.from) << c.text;
        EXPECT_EQ(window->to.resolve(10'000 * ns), c.to) << c.text;
    }
    // Near misses: no colon, a wrong separator, an unknown operator, a word that merely starts
    // with "end", and empty bounds.
    for (const char* bad : {"1us", "1us-2us", "end*2:end", "ending:1us", ":", "1us:"}) {
        EXPECT_FALSE(parse_time_window(bad)) << bad;
    }
    // END plus an offset that does not fit in the picoseconds is refused, not wrapped.
    const auto far = parse_time_window("end:end+18446744073699551615ps");
    ASSERT_TRUE(far);
    // The offset is 2^64 - 1 less 10,000,000, so a run of 10 us (10,000,000 ps) lands exactly on
    // the largest value. One nanosecond more overflows; fits() reports that and resolve() throws.
    EXPECT_TRUE(far->to.fits(10'000 * ns));
    EXPECT_EQ(far->to.resolve(10'000 * ns), ~Picoseconds{0});
    EXPECT_FALSE(far->to.fits(10'001 * ns));
    EXPECT_THROW(far->to.resolve(10'001 * ns), Error);
}

TEST(TimeWindow, OrdersBoundsOfOneKindWhateverTheEnd) {
    struct Case {
        const char* text;
        bool ordered;
    };
    // The order is strict, so equal bounds such as end-0ps and end+0ps are not ordered. The offset
    // of 2^64 - 1 would turn negative in a signed 64-bit comparison and give the wrong answer.
    const Case cases[] = {
        {"1us:2us", true},          {"2us:1us", false},
        {"end-2us:end-1us", true},  {"end-1us:end-2us", false},
        {"end-1us:end+1us", true},  {"end+1us:end-1us", false},
        {"end-0ps:end+0ps", false}, {"end:end+18446744073709551615ps", true},
        {"end+1ps:end+0ps", false},
    };
    for (const Case& c : cases) {
        const auto window = parse_time_window(c.text);
        ASSERT_TRUE(window) << c.text;
        EXPECT_EQ(window->from.before(window->to), c.ordered) << c.text;
    }
}

// A 10 MHz, 40 % waveform from `start`, `periods` periods long.
std::vector<PinEdge> pwm(Picoseconds start, int periods) {
    std::vector<PinEdge> edges;
    for (int i = 0; i < periods; ++i) {
        // With a start of 200 ns, the second period rises at 300 ns and falls at 340 ns. The last
        // edge is a fall, so the line stays low from there on.
        const Picoseconds t = start + static_cast<Picoseconds>(i) * 100 * ns;
        edges.push_back({t, true});
        edges.push_back({t + 40 * ns, false});
    }
    return edges;
}

std::string vcd_text(const std::vector<PinTrace>& traces, Picoseconds end) {
    std::ostringstream out;
    write_vcd(out, traces, end, "k60");
    return out.str();
}

TEST(Vcd, DeclaresScalarWiresByBarePinNameAndStampsInitialLevelsAtZero) {
    // The fields are the pin name, its label, the start and end of the recorded window, the level
    // at that start, the edges and the text labels.
    const std::vector<PinTrace> traces{
        {"ptc1", "", 0, 1'000 * ns, false, pwm(200 * ns, 2), {}},
        {"ptc17", "", 0, 1'000 * ns, true, {{300 * ns, false}}, {}},
    };
    // Both wires change at 300 ns, so they share one time stamp, in the order of the traces. The
    // closing #1000 carries no change; it marks the end of the dump.
    EXPECT_EQ(vcd_text(traces, 1'000 * ns), "$version k60sim $end\n"
                                            "$timescale 1 ns $end\n"
                                            "$scope module k60 $end\n"
                                            "$var wire 1 ! ptc1 $end\n"
                                            "$var wire 1 \" ptc17 $end\n"
                                            "$upscope $end\n"
                                            "$enddefinitions $end\n"
                                            "#0\n0!\n1\"\n"
                                            "#200\n1!\n"
                                            "#240\n0!\n"
                                            "#300\n1!\n0\"\n"
                                            "#340\n0!\n"
                                            "#1000\n");
}

TEST(Vcd, MarksALevelUnknownOutsideItsRecordedWindow) {
    const std::vector<PinTrace> traces{
        {"pta6", "", 500 * ns, 600 * ns, true, {{505 * ns, false}}, {}},
    };
    const std::string text = vcd_text(traces, 1'000 * ns);
    // The initial level appears at 500 ns, where recording starts, and not at 0. At 600 ns the
    // wire returns to x although no edge is there.
    EXPECT_NE(text.find("#0\nx!\n#500\n1!\n#505\n0!\n#600\nx!\n#1000\n"), std::string::npos)
        << text;
}

TEST(Vcd, WritesNoChangeThatKeepsTheLevel) {
    // The line starts high, so the edge to high at 10 ns adds nothing, nor does the second low at
    // 30 ns. Neither may leave a time stamp behind.
    const std::vector<PinTrace> traces{
        {"ptc17", "", 0, 100 * ns, true, {{10 * ns, true}, {20 * ns, false}, {30 * ns, false}}, {}},
    };
    const std::string text = vcd_text(traces, 100 * ns);
    EXPECT_NE(text.find("#0\n1!\n#20\n0!\n#100\n"), std::string::npos) << text;
}

TEST(Vcd, RoundsToTheNearestNanosecondAndKeepsTheSpacingOfEdges) {
    // A 10 MHz PWM whose ticks started 0.655 ns off the nanosecond grid.
    const std::vector<PinTrace> traces{
        {"ptc1", "", 0, 1'000 * ns, false, pwm(200 * ns + 655, 2), {}},
        {"ptc17", "", 0, 1'000 * ns, true, {{300 * ns + 400, false}, {300 * ns + 900, true}}, {}},
    };
    const std::string text = vcd_text(traces, 1'000 * ns);
    EXPECT_NE(text.find("$timescale 1 ns $end"), std::string::npos);
    // 200.655 -> 201, 240.655 -> 241, 300.655 -> 301: periods stay 100, highs 40.
    EXPECT_NE(text.find("#201\n1!\n#241\n0!\n#300\n0\"\n#301\n1!\n1\"\n#341\n0!\n"),
              std::string::npos)
        << text;
}

TEST(Vcd, CollapsesChangesInsideOneNanosecond) {
    // A glitch shorter than the time unit: what the wire shows does not change.
    const std::vector<PinTrace> traces{
        {"ptc1", "", 0, 100 * ns, false, {{10 * ns, true}, {10 * ns + 300, false}}, {}},
    };
    // Both edges round to 10 ns and the wire ends up low as before, so not even a #10 stamp is
    // written.
    const std::string text = vcd_text(traces, 100 * ns);
    EXPECT_NE(text.find("#0\n0!\n#100\n"), std::string::npos) << text;
}

std::string svg_text(const SvgDiagram& diagram) {
    std::ostringstream out;
    write_svg(out, diagram);
    return out.str();
}

TEST(Svg, DrawsReadableEdgesAsLinesAndDenseOnesAsALabelledBand) {
    // Ten periods put 20 edges across the window; the dense diagram further down has 1,600, from
    // 10 us to 90 us of its 100 us. The searches for text include the surrounding > and < so that
    // they match the whole content of an element.
    SvgDiagram readable{
        "pwm", 0, 1'000 * ns, {{"ptc1", "FTM0 CH0", 0, 1'000 * ns, false, pwm(0, 10), {}}}};
    const std::string lines = svg_text(readable);
    EXPECT_NE(lines.find("<polyline"), std::string::npos);
    EXPECT_EQ(lines.find("fill-opacity"), std::string::npos) << "no band at 10 periods";
    EXPECT_NE(lines.find(">PTC1<"), std::string::npos);
    EXPECT_NE(lines.find(">FTM0 CH0<"), std::string::npos);

    SvgDiagram dense{
        "pwm", 0, 100'000 * ns, {{"ptc1", "", 0, 100'000 * ns, false, pwm(10'000 * ns, 800), {}}}};
    const std::string band = svg_text(dense);
    EXPECT_NE(band.find("fill-opacity"), std::string::npos);
    EXPECT_NE(band.find(">10 MHz, 40 %<"), std::string::npos) << band;
}

TEST(Svg, HatchesWhatWasNotRecordedAndLabelsTheAxis) {
    // Recording starts at 500 ns, so the first half of the window has no known level and must be
    // hatched.
    SvgDiagram diagram{"clock", 0, 1'000 * ns, {{"pta6", "", 500 * ns, 1'000 * ns, false, {}, {}}}};
    const std::string text = svg_text(diagram);
    EXPECT_NE(text.find("fill=\"url(#unknown)\""), std::string::npos);
    EXPECT_NE(text.find(">500 ns<"), std::string::npos);
    EXPECT_NE(text.find(">1 \xC2\xB5s<"), std::string::npos);
    // The closing tag with its newline is 7 characters long, so this holds only if nothing follows
    // it.
    EXPECT_EQ(text.rfind("</svg>\n"), text.size() - 7);
}

TEST(Svg, LabelsWhatTheEdgesCarryWhereItFits) {
    PinTrace line{"ptc17", "UART3 TX", 0, 1'000 * ns, true, {}, {}};
    // In a window of 1,000 ns, CR takes a fifth of the width, LF ends 100 ns beyond the edge, and
    // SP covers a thousandth.
    line.labels = {{100 * ns, 300 * ns, "CR"},   // inside, wide enough
                   {900 * ns, 1'100 * ns, "LF"}, // runs past the window
                   {400 * ns, 401 * ns, "SP"}};  // too narrow to read
    SvgDiagram diagram{"line", 0, 1'000 * ns, {line}};
    const std::string text = svg_text(diagram);
    EXPECT_NE(text.find(">CR<"), std::string::npos) << text;
    EXPECT_EQ(text.find(">LF<"), std::string::npos) << text;
    EXPECT_EQ(text.find(">SP<"), std::string::npos) << text;
}

TEST(Svg, RefusesAnEmptyWindow) {
    // The window starts and ends at 5 ns, so it has no length to draw over.
    SvgDiagram diagram{"none", 5 * ns, 5 * ns, {}};
    EXPECT_THROW(svg_text(diagram), Error);
}

TEST(Svg, MeasuresClocks) {
    EXPECT_EQ(describe_clock(pwm(0, 5)), "10 MHz, 40 %");
    std::vector<PinEdge> clock;
    for (int i = 0; i < 10; ++i) {
        // A rise every 10 ns gives 100 MHz, and 5 ns high out of 10 gives 50 %.
        clock.push_back({static_cast<Picoseconds>(i) * 10 * ns, true});
        clock.push_back({static_cast<Picoseconds>(i) * 10 * ns + 5 * ns, false});
    }
    EXPECT_EQ(describe_clock(clock), "100 MHz, 50 %");
    // One rise and one fall do not complete a period, so there is no frequency to give and the
    // text is empty.
    EXPECT_EQ(describe_clock({{0, true}, {5, false}}), "");
}

} // namespace
} // namespace k60sim::tools
