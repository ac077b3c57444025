// The values the command-line options take: numbers, times, injections,
// interrupt lines and reset causes.
#include "options.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

using k60sim::Picoseconds;
using k60sim::cli::parse_duration;
using k60sim::cli::parse_injection;
using k60sim::cli::parse_input;
using k60sim::cli::parse_input_file;
using k60sim::cli::parse_line_raise;
using k60sim::cli::parse_number;
using k60sim::cli::parse_options;
using k60sim::cli::parse_press;
using k60sim::cli::parse_reset_causes;
using k60sim::cli::UsageError;

// The second argument is the largest value allowed, itself included: with 0xFF, 255 passes and 256
// is refused. Prefix and digits of a hex number may be in either case.
TEST(Options, NumbersAreDecimalOrHexWithinTheirRange) {
    EXPECT_EQ(parse_number("0", 0xFF, "n"), 0u);
    EXPECT_EQ(parse_number("255", 0xFF, "n"), 255u);
    EXPECT_EQ(parse_number("0x104a", 0xFFFFFFFF, "n"), 0x104Au);
    EXPECT_EQ(parse_number("0XFFFFFFFF", 0xFFFFFFFF, "n"), 0xFFFFFFFFu);
    // " 1" and "-1" are listed because the C library's strtoul would accept both, and "12a"
    // because it would stop quietly at the letter.
    for (const char* bad : {"", "0x", "256", "0x100", "12a", "-1", " 1"}) {
        EXPECT_THROW(parse_number(bad, 0xFF, "n"), UsageError) << bad;
    }
}

// A duration as typed and its exact value. The comparison is between integers, so no rounding is
// tolerated.
struct Duration {
    const char* text;
    Picoseconds picoseconds;
};

class Durations : public ::testing::TestWithParam<Duration> {};

TEST_P(Durations, AreExactInPicoseconds) {
    EXPECT_EQ(parse_duration(GetParam().text, "t"), GetParam().picoseconds);
}

INSTANTIATE_TEST_SUITE_P(EachUnit, Durations,
                         ::testing::Values(Duration{"20ms", 20'000'000'000},
                                           Duration{"500us", 500'000'000},
                                           Duration{"1s", 1'000'000'000'000},
                                           Duration{"1.5ms", 1'500'000'000}, Duration{"250ps", 250},
                                           Duration{"0.001ns", 1}, Duration{"100ns", 100'000},
                                           Duration{"18446744.073709551615s", ~Picoseconds{0}},
                                           Duration{"2\xC2\xB5s", 2'000'000}));

TEST(Options, BadDurationsAreUsageErrors) {
    // 0.0001ns is a tenth of a picosecond and would have to be rounded. The last three values
    // overflow 64 bits: in 18446744.1s the whole seconds still fit and the fraction tips it over,
    // and the other two are one picosecond too large.
    for (const char* bad : {"20", "ms", "1.ms", ".5ms", "1,5ms", "1e3us", "0.0001ns", "5min",
                            "18446744.1s", "18446744.073709551616s", "18446744073709551616ps"}) {
        EXPECT_THROW(parse_duration(bad, "t"), UsageError) << bad;
    }
}

TEST(Options, InjectionsNameAnExceptionAndATime) {
    const auto injection = parse_injection("0x10@2ms");
    EXPECT_EQ(injection.number, 16u);
    EXPECT_EQ(injection.at, 2'000'000'000u);
    // Exception 1 is reset and cannot be injected, and 256 is one above the highest number of 255.
    // The others lack the time, the number or the @ sign.
    for (const char* bad : {"15", "1@1ms", "256@1ms", "15@", "@1ms"}) {
        EXPECT_THROW(parse_injection(bad), UsageError) << bad;
    }
}

TEST(Options, LineRaisesNameALineATimeAndMaybeADuration) {
    const auto held = parse_line_raise("45@2ms+10us");
    EXPECT_EQ(held.line, 45u);
    EXPECT_EQ(held.at, 2'000'000'000u);
    // The part after the plus sign is a length and not an end time: 10 us is 10,000,000 ps.
    EXPECT_EQ(held.duration, std::optional<k60sim::Picoseconds>(10'000'000u));
    const auto pulse = parse_line_raise("94@1us");
    EXPECT_EQ(pulse.line, 94u);
    EXPECT_FALSE(pulse.duration.has_value()) << "a pulse";
    for (const char* bad : {"45", "95@1ms", "45@", "@1ms", "45@1ms+", "45@1ms+5"}) {
        EXPECT_THROW(parse_line_raise(bad), UsageError) << bad;
    }
}

TEST(Options, PressesNameAButtonATimeAndADuration) {
    const auto held = parse_press("SW2@1.5ms+20us");
    EXPECT_EQ(held.button, "SW2");
    EXPECT_EQ(held.at, 1'500'000'000u);
    EXPECT_EQ(held.duration, 20'000'000u);
    EXPECT_EQ(parse_press("sw1@0ms").duration, 100'000'000'000u) << "100 ms by default";
    for (const char* bad :
         {"SW1", "@1ms", "SW1@", "SW1@1ms+", "SW1@1ms+2", "SW1@+1ms", "SW1@1ms+0ms"}) {
        EXPECT_THROW(parse_press(bad), UsageError) << bad;
    }
}

TEST(Options, InputsTakeCEscapesAndTheLastAtSign) {
    struct Case {
        const char* option;
        std::string bytes;
        Picoseconds at;
    };
    const Case cases[] = {
        {"help\\r@20ms", "help\r", 20'000'000'000},
        {"a@b@1us", "a@b", 1'000'000},
        {"\\x1b[A\\t\\\\\\\"\\'@0s", "\x1b[A\t\\\"'", 0},
        {"\\0\\101\\377\\xff\\n\\e@1ms", std::string("\0A\xff\xff\n\x1b", 6), 1'000'000'000},
        {"\\0@5ms", std::string(1, '\0'), 5'000'000'000},
    };
    for (const Case& c : cases) {
        const auto input = parse_input(c.option);
        EXPECT_EQ(std::string(input.bytes.begin(), input.bytes.end()), c.bytes) << c.option;
        EXPECT_EQ(input.at, c.at) << c.option;
    }
    for (const char* bad : {"text", "a\\@1ms", "\\q@1ms", "\\x@1ms", "\\400@1ms", "a@1", "@1ms"}) {
        EXPECT_THROW(parse_input(bad), UsageError) << bad;
    }
}

TEST(Options, AnInputFileIsReadWhole) {
    const std::string path = ::testing::TempDir() + "/keys.bin";
    {
        std::ofstream file(path, std::ios::binary);
        file.write("ls\r\0\xff", 5);
    }
    const auto input = parse_input_file(path + "@2ms");
    EXPECT_EQ(std::string(input.bytes.begin(), input.bytes.end()), std::string("ls\r\0\xff", 5));
    EXPECT_EQ(input.at, 2'000'000'000u);
    // A FIFO is refused at once: waiting for its writer would hold the options.
    const std::string fifo = ::testing::TempDir() + "/keys_" + std::to_string(getpid()) + ".fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string large = ::testing::TempDir() + "/keys_" + std::to_string(getpid()) + ".large";
    std::ofstream(large).close();
    std::filesystem::resize_file(large, 1024 * 1024 + 1);
    for (const auto& [file, said] :
         {std::pair{path + ".missing", "--input-file: cannot read"},
          std::pair{fifo, " is a FIFO, not a regular file"},
          std::pair{large, " holds more than 1 MiB"},
          std::pair{::testing::TempDir(), " is a directory, not a regular file"},
          std::pair{std::string("/dev/zero"), " is a character device, not a regular file"}}) {
        try {
            parse_input_file(file + "@1ms");
            ADD_FAILURE() << file << " is refused";
        } catch (const UsageError& e) {
            EXPECT_NE(std::string(e.what()).find(said), std::string::npos) << e.what();
        }
    }
    std::remove(fifo.c_str());
    std::remove(large.c_str());
}

// Options that would mean nothing are refused, whatever their order.
TEST(Options, CombinationsThatMeanNothingAreRefused) {
    struct Case {
        std::vector<std::string_view> arguments;
        const char* said;
    };
    const Case cases[] = {
        {{"i.elf", "--run-for", "5ms", "--limit", "2s"}, "--limit bounds --until-idle"},
        {{"i.elf", "--limit", "2s", "--run-for", "5ms"}, "--limit bounds --until-idle"},
        {{"i.elf", "--semihosting-cmdline", ""}, "--semihosting-cmdline needs --semihosting"},
        {{"i.elf", "--semihosting-cmdline", "x"}, "--semihosting-cmdline needs --semihosting"},
        {{"i.elf", "--semihosting-dir", "/tmp"}, "--semihosting-dir needs --semihosting"},
        {{"i.elf", "--semihosting-write-limit", "1MB"},
         "--semihosting-write-limit needs --semihosting"},
        {{"i.elf", "--semihosting", "--semihosting-dir", ""},
         "--semihosting-dir needs a directory"},
        {{"i.elf", "--semihosting", "--semihosting-write-limit", "12"},
         "--semihosting-write-limit wants a size"},
    };
    for (const Case& c : cases) {
        try {
            parse_options(c.arguments);
            ADD_FAILURE() << c.said << ": accepted";
        } catch (const UsageError& e) {
            EXPECT_NE(std::string(e.what()).find(c.said), std::string::npos) << e.what();
        }
    }
    const auto kept = parse_options({"i.elf", "--run-for", "5ms", "--until-idle", "--limit", "2s"});
    EXPECT_FALSE(kept.run_for) << "the last of --run-for and --until-idle holds";
    const auto limited =
        parse_options({"i.elf", "--semihosting", "--semihosting-write-limit", "2kB"});
    EXPECT_EQ(limited.semihosting_write_limit, std::optional<std::uint64_t>(2000));
}

// The pair holds the value for srsh first and the one for srsl second. Several causes are combined
// bit by bit: software and jtag make 0x05 in the first, watchdog gives 0x20 in the second.
TEST(Options, ResetCausesSetTheirStatusBits) {
    EXPECT_EQ(parse_reset_causes("power-on"),
              std::make_pair(std::uint8_t{0x00}, std::uint8_t{0x80}));
    EXPECT_EQ(parse_reset_causes("software,watchdog,jtag"),
              std::make_pair(std::uint8_t{0x05}, std::uint8_t{0x20}));
    EXPECT_EQ(parse_reset_causes("none"), std::make_pair(std::uint8_t{0}, std::uint8_t{0}));
    EXPECT_EQ(parse_reset_causes("external-pin,loss-of-clock,low-voltage,llwu,core-lockup"),
              std::make_pair(std::uint8_t{0x02}, std::uint8_t{0x47}));
    // The trailing comma leaves an empty cause name, which is an error and not ignored.
    EXPECT_THROW(parse_reset_causes("power-on,"), UsageError);
}

TEST(Options, ApplyInOrderWithOrWithoutEquals) {
    // watchdog sets srsl to 0x20, and the later --srsh then sets its own register and leaves srsl
    // alone. Values are given both after an equals sign and as the next argument.
    const auto options = parse_options({"image.elf", "--reset-cause=watchdog", "--srsh", "0x04",
                                        "--run-for=5ms", "--inject", "2@1us", "--no-reference"});
    EXPECT_EQ(options.image, "image.elf");
    EXPECT_EQ(options.settings.srsh, 0x04);
    EXPECT_EQ(options.settings.srsl, 0x20);
    EXPECT_TRUE(options.run_for);
    EXPECT_EQ(options.run_time, 5'000'000'000u);
    ASSERT_EQ(options.injections.size(), 1u);
    EXPECT_EQ(options.injections[0].number, 2u);
    EXPECT_FALSE(options.settings.reference_present);
    // Asking for help must work without an image name, which would otherwise be needed.
    EXPECT_TRUE(parse_options({"-h"}).help);
}

} // namespace
