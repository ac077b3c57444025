// Durations read in both notations and written by each formatter, as tables.
#include "text/duration_text.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace k60sim {
namespace {

constexpr Picoseconds ns = 1'000;
// With a 64-bit unsigned count this is 18446744073709551615 ps, which the tables spell out as
// 18446744.073709551615 s, so a change of width shows up in them.
constexpr Picoseconds max = std::numeric_limits<Picoseconds>::max();

// One text and the fault expected from each notation. Where both refuse it, the value is a filler
// 0 that is not compared.
struct Reading {
    const char* text;
    DurationFault compact;
    DurationFault relaxed;
    Picoseconds value; // where either reads it
};

// Short names keep each row on one line; nan here is a fault, not a floating-point value.
constexpr DurationFault ok = DurationFault::none;
constexpr DurationFault no_unit = DurationFault::no_unit;
constexpr DurationFault nan = DurationFault::not_a_number;
constexpr DurationFault fine = DurationFault::finer_than_picosecond;
constexpr DurationFault large = DurationFault::too_large;

// The limits are tested on both sides: 0.001ns is exactly 1 ps while 0.0001ns would be a tenth of
// one, and 18446744.073709551616s is a single picosecond past max.
TEST(DurationText, ReadsEveryUnitInBothNotations) {
    const Reading cases[] = {
        {"250ps", ok, ok, 250},
        {"100ns", ok, ok, 100 * ns},
        {"8.68us", ok, ok, 8'680 * ns},
        {"8.68\xC2\xB5s", ok, ok, 8'680 * ns},
        {"20ms", ok, ok, 20'000'000 * ns},
        {"1.5s", ok, ok, 1'500'000'000'000},
        {"0.001ns", ok, ok, 1},
        {"0.0010ns", ok, ok, 1}, // zeros past the picosecond are exact
        {"18446744.073709551615s", ok, ok, max},
        // Blanks and bare fractions only where people type longer texts.
        {"100 ns", no_unit, ok, 100 * ns},
        {" 2ms ", no_unit, ok, 2'000'000 * ns},
        {".5ns", nan, ok, 500},
        {"1.ms", no_unit, ok, 1'000'000'000},
        {"20", no_unit, no_unit, 0},
        {"5min", no_unit, no_unit, 0},
        {"ms", no_unit, nan, 0},
        {"1,5ms", nan, nan, 0},
        {"1.2.3us", nan, nan, 0},
        {"-1us", nan, nan, 0},
        {"1e3us", nan, nan, 0},
        {"5 minutes", no_unit, nan, 0},
        {"0.0001ns", fine, fine, 0},
        {"18446744.1s", large, large, 0},
        {"18446744.073709551616s", large, large, 0},
        {"18446744073709551616ps", large, large, 0},
        {"99999999999s", large, large, 0},
    };
    for (const Reading& c : cases) {
        const DurationReading compact = read_duration(c.text, DurationNotation::compact);
        const DurationReading relaxed = read_duration(c.text, DurationNotation::relaxed);
        EXPECT_EQ(compact.fault, c.compact) << c.text;
        EXPECT_EQ(relaxed.fault, c.relaxed) << c.text;
        if (c.compact == ok) {
            EXPECT_EQ(compact.value, c.value) << c.text;
        }
        // parse_duration has to agree with the relaxed notation: " 2ms " gives a value although
        // compact refuses it, and a relaxed fault of whatever kind becomes nullopt.
        if (c.relaxed == ok) {
            EXPECT_EQ(relaxed.value, c.value) << c.text;
            EXPECT_EQ(parse_duration(c.text), c.value) << c.text;
        } else {
            EXPECT_EQ(parse_duration(c.text), std::nullopt) << c.text;
        }
    }
}

struct Written {
    Picoseconds time;
    const char* exact;       // format_duration
    const char* approximate; // format_duration_approximately
    const char* log;         // format_time
};

// The approximate form rounds to four significant digits and the log form cuts after three
// decimals, so 8'956'867'655 ps gives 8.957 ms in one and 8.956 ms in the other.
TEST(DurationText, WritesInTheLargestUnitThatKeepsTheNumberAtOne) {
    const Written cases[] = {
        {0, "0 s", "0 s", "0 ps"},
        {1, "1 ps", "1 ps", "1 ps"},
        {999, "999 ps", "999 ps", "999 ps"},
        {40 * ns, "40 ns", "40 ns", "40.000 ns"},
        {812'345'678, "812.345678 \xC2\xB5s", "812.3 \xC2\xB5s", "812.345 us"},
        {1'000'001, "1.000001 \xC2\xB5s", "1 \xC2\xB5s", "1.000 us"},
        {8'956'867'655, "8.956867655 ms", "8.957 ms", "8.956 ms"},
        {picoseconds_per_second, "1 s", "1 s", "1.000 s"},
        {max, "18446744.073709551615 s", "1.845e+07 s", "18446744.073 s"},
    };
    for (const Written& c : cases) {
        EXPECT_EQ(format_duration(c.time), c.exact) << c.time;
        EXPECT_EQ(format_duration_approximately(c.time), c.approximate) << c.time;
        EXPECT_EQ(format_time(c.time), c.log) << c.time;
    }
}

TEST(DurationText, WritesFixedUnitsForTheLogAndTheSummary) {
    EXPECT_EQ(format_time_exact(10'843'210'123), "10843.210123 us");
    EXPECT_EQ(format_time_exact(7), "0.000007 us");
    EXPECT_EQ(format_milliseconds(20'000'000'000), "20.000 ms");
    EXPECT_EQ(format_milliseconds(1'234'567), "0.001 ms"); // rounded
    // 1.9996 ms tells rounding from cutting, which would give 1.999; the row above comes out the
    // same either way.
    EXPECT_EQ(format_milliseconds(1'999'600'000), "2.000 ms");
}

// format_duration puts a blank before the unit, so its text reads back only in the relaxed
// notation. 8'680 ns also takes the micro sign through the reader, and max would lose its last
// digits if either direction went through a double.
TEST(DurationText, WhatIsWrittenExactlyReadsBack) {
    for (const Picoseconds time : {Picoseconds{1}, 8'680 * ns, Picoseconds{8'956'867'655}, max}) {
        EXPECT_EQ(parse_duration(format_duration(time)), time) << time;
    }
}

} // namespace
} // namespace k60sim
