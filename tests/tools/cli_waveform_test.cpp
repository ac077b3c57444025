// k60sim --vcd and --svg on the delivered image: the dump read back by Debian's
// sigrok-cli (its UART decoder) and by a reader of our own, and the picture.
#include "support/paths.hpp"
#include "support/subprocess.hpp"
#include "support/vcd_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

namespace tools_test {
namespace {

constexpr std::uint64_t ns = 1000;

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One boot with a dump, shared by the tests below.
class BootDump : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        directory_ = scratch_directory();
        vcd_ = directory_ + "/boot.vcd";
        boot_ = run({k60sim, flash_elf, "--vcd", vcd_});
    }

    static std::string directory_;
    static std::string vcd_;
    static Finished boot_;
};

std::string BootDump::directory_;
std::string BootDump::vcd_;
Finished BootDump::boot_;

TEST_F(BootDump, SigrokDecodesTheConsoleBytesFromPtc17) {
    ASSERT_EQ(boot_.status, 0) << boot_.err;
    ASSERT_FALSE(boot_.out.empty());
    // The decoder's data bytes, raw; a wrong channel name would give none, not an error.
    const Finished decoded = run({sigrok_cli, "-i", vcd_, "-I", "vcd", "-P",
                                  "uart:rx=ptc17:baudrate=115200", "-B", "uart=rx"});
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    EXPECT_EQ(decoded.out, boot_.out);

    // The same through the decoder's annotations, one "uart-1: 0D" line per byte.
    const Finished annotated = run({sigrok_cli, "-i", vcd_, "-I", "vcd", "-P",
                                    "uart:rx=ptc17:baudrate=115200", "-A", "uart=rx-data"});
    ASSERT_EQ(annotated.status, 0) << annotated.err;
    std::istringstream lines(annotated.out);
    std::string prefix;
    std::string hex;
    std::string bytes;
    while (lines >> prefix >> hex) {
        EXPECT_EQ(prefix, "uart-1:");
        bytes += static_cast<char>(std::stoul(hex, nullptr, 16));
    }
    EXPECT_EQ(bytes, boot_.out);
}

TEST_F(BootDump, IsReadableAsScalarWiresWithLevelsFromTimeZero) {
    ASSERT_EQ(boot_.status, 0) << boot_.err;
    const VcdFile dump = read_vcd(vcd_);
    EXPECT_TRUE(dump.errors.empty()) << dump.errors.front();
    for (const char* pin : {"ptc1", "ptc17", "pta6", "ptc3"}) {
        ASSERT_TRUE(dump.wires.count(pin)) << pin;
        const auto& changes = dump.wires.at(pin);
        ASSERT_FALSE(changes.empty()) << pin;
        EXPECT_EQ(changes.front().time_ps, 0u) << pin << ": a level at #0, for sigrok";
    }
    // The UART line idles high between characters and after the last one.
    EXPECT_EQ(dump.wires.at("ptc17").back().value, '1');
}

struct ClockCase {
    const char* pin;
    std::uint64_t period_ps;
    std::uint64_t high_ps;
    std::size_t at_least; // periods in the dump
};

class PinClock : public BootDump, public testing::WithParamInterface<ClockCase> {};

TEST_P(PinClock, PeriodAndHighTimeMeasuredFromTheDump) {
    ASSERT_EQ(boot_.status, 0) << boot_.err;
    const ClockCase& c = GetParam();
    const VcdFile dump = read_vcd(vcd_);
    ASSERT_TRUE(dump.wires.count(c.pin));
    std::vector<std::uint64_t> rises;
    std::vector<std::uint64_t> highs;
    std::uint64_t last_rise = 0;
    char level = 'x';
    for (const VcdChange& change : dump.wires.at(c.pin)) {
        if (change.value == '1' && level == '0') {
            rises.push_back(change.time_ps);
            last_rise = change.time_ps;
        } else if (change.value == '0' && level == '1' && !rises.empty()) {
            highs.push_back(change.time_ps - last_rise);
        }
        level = change.value;
    }
    ASSERT_GE(rises.size(), c.at_least + 1) << c.pin;
    for (std::size_t i = 1; i < rises.size(); ++i) {
        EXPECT_EQ(rises[i] - rises[i - 1], c.period_ps) << c.pin << " period " << i;
    }
    ASSERT_FALSE(highs.empty());
    for (std::size_t i = 0; i < highs.size(); ++i) {
        EXPECT_EQ(highs[i], c.high_ps) << c.pin << " high time " << i;
    }
}

// PTC1: 5 bus ticks of 20 ns, 2 of them high. PTA6: the trace clock (the 100 MHz
// core clock) halved, as the pin puts it out. PTC3: the 50 MHz FlexBus clock. The
// clocks are dumped over the default window, the microsecond after the run.
INSTANTIATE_TEST_SUITE_P(Pins, PinClock,
                         testing::Values(ClockCase{"ptc1", 100 * ns, 40 * ns, 9},
                                         ClockCase{"pta6", 20 * ns, 10 * ns, 45},
                                         ClockCase{"ptc3", 20 * ns, 10 * ns, 45}),
                         [](const testing::TestParamInfo<ClockCase>& param) {
                             return std::string(param.param.pin);
                         });

// A window far past the run would dump 1.6 GB of clock edges per simulated second:
// the dump stops at its limit, says so, and stays a VCD that sigrok reads.
TEST(Vcd, StopsAtItsLimitAndStaysReadable) {
    enum class Console { cut, whole, not_decoded };
    struct Case {
        std::vector<std::string> options;
        std::uint64_t limit;
        const char* said;
        Console console; // what sigrok decodes of PTC17 up to the cut
    };
    const Case cases[] = {
        {{"--vcd-limit", "5MB"}, 5'000'000, "reached its limit of 5 MB", Console::cut},
        {{"--vcd-limit", "20MB"}, 20'000'000, "reached its limit of 20 MB", Console::whole},
        // The default, too large to decode in a test's time: its size and its end.
        {{}, 100'000'000, "reached its limit of 100 MB", Console::not_decoded},
    };
    const std::string vcd = scratch_directory() + "/far.vcd";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        std::vector<std::string> argv{k60sim, flash_elf, "--vcd", vcd, "--window", "0s:end+100s"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        const Finished boot = run(argv);
        ASSERT_EQ(boot.status, 0) << boot.err;
        EXPECT_NE(boot.err.find(c.said), std::string::npos) << boot.err;
        EXPECT_NE(boot.err.find("--vcd-limit"), std::string::npos) << boot.err;
        const auto size = std::filesystem::file_size(vcd);
        EXPECT_LE(size, c.limit);
        EXPECT_GT(size, c.limit * 99 / 100) << "the limit, not far below it";
        if (c.console == Console::not_decoded) {
            std::ifstream in(vcd, std::ios::binary);
            in.seekg(-32, std::ios::end);
            const std::string tail{std::istreambuf_iterator<char>(in), {}};
            const std::string last = tail.substr(tail.rfind('\n', tail.size() - 2) + 1);
            EXPECT_TRUE(std::regex_match(last, std::regex("(#[0-9]+|[01x][!-~]+)\n")))
                << "ends with a whole line, a time stamp or a value: " << last;
            continue;
        }
        const VcdFile dump = read_vcd(vcd);
        EXPECT_TRUE(dump.errors.empty()) << dump.errors.front();
        EXPECT_LT(dump.end_ps, 100'000'000'000'000u) << "cut before the window's end";
        for (const char* pin : {"ptc1", "ptc17", "pta6", "ptc3"}) {
            ASSERT_TRUE(dump.wires.count(pin)) << pin;
            EXPECT_LE(dump.wires.at(pin).back().time_ps, dump.end_ps) << pin;
        }
        const Finished decoded = run({sigrok_cli, "-i", vcd, "-I", "vcd", "-P",
                                      "uart:rx=ptc17:baudrate=115200", "-B", "uart=rx"});
        ASSERT_EQ(decoded.status, 0) << decoded.err;
        if (c.console == Console::whole) {
            EXPECT_EQ(decoded.out, boot.out);
        } else {
            EXPECT_FALSE(decoded.out.empty());
            EXPECT_LT(decoded.out.size(), boot.out.size());
            EXPECT_EQ(boot.out.rfind(decoded.out, 0), 0u) << "the console up to the cut";
        }
    }
    std::filesystem::remove(vcd);
}

TEST(Svg, DrawsTheChosenPinsWithTheMeasuredPwm) {
    const std::string svg = scratch_directory() + "/pwm.svg";
    const Finished boot = run({k60sim, flash_elf, "--svg", svg, "--pins", "ptc1,ptc17", "--window",
                               "end-100us:end+20us"});
    ASSERT_EQ(boot.status, 0) << boot.err;
    const std::string picture = slurp(svg);
    EXPECT_EQ(picture.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u);
    EXPECT_NE(picture.find(">PTC1<"), std::string::npos);
    EXPECT_NE(picture.find(">PTC17<"), std::string::npos);
    EXPECT_EQ(picture.find(">PTA6<"), std::string::npos) << "not chosen";
    // 20 us of PWM is 200 periods: too dense to draw, so a band with the measurement.
    EXPECT_NE(picture.find(">10 MHz, 40 %<"), std::string::npos);
}

TEST(Svg, RefusesBadWindowsAndPins) {
    struct Case {
        std::vector<std::string> options;
        const char* message;
    };
    const Case cases[] = {
        {{"--window", "10us"}, "--window wants FROM:TO"},
        {{"--window", "end+5us:end+1us"}, "is empty"},
        {{"--window", "0ms:30ms"}, "--svg draws at most 20 ms"},
        {{"--pins", "ptc2"}, "no driven pin \"ptc2\""},
        {{"--gdb", "70000"}, "--gdb wants a TCP port"},
    };
    const std::string svg = scratch_directory() + "/bad.svg";
    for (const Case& c : cases) {
        std::vector<std::string> argv{k60sim, flash_elf, "--svg", svg};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        const Finished bad = run(argv);
        EXPECT_NE(bad.status, 0) << c.message;
        EXPECT_NE(bad.err.find(c.message), std::string::npos) << bad.err;
        EXPECT_EQ(std::count(bad.err.begin(), bad.err.end(), '\n'), 1) << "one line: " << bad.err;
    }
}

} // namespace
} // namespace tools_test

namespace tools_test {
namespace {

// The board's pins in the waveforms: the orange LED blinking from the PIT every
// 2 ms, SW1 pressed from 5 ms to 8 ms, the blue LED toggled by the press.
TEST(BoardPins, TheLedsAndAButtonAreInTheDump) {
    const std::string vcd = scratch_directory() + "/board.vcd";
    const Finished run_ =
        run({k60sim, test_images_dir + "/blink_polled.elf", "--run-for", "20ms", "--press",
             "SW1@5ms+3ms", "--vcd", vcd, "--pins", "pta11,pta10,pta19", "--quiet"});
    ASSERT_EQ(run_.status, 0) << run_.err;
    const VcdFile dump = read_vcd(vcd);
    EXPECT_TRUE(dump.errors.empty());
    ASSERT_TRUE(dump.wires.count("pta11") && dump.wires.count("pta10") &&
                dump.wires.count("pta19"));
    const auto& orange = dump.wires.at("pta11");
    ASSERT_GE(orange.size(), 10u);
    for (std::size_t i = 3; i < orange.size(); ++i) {
        const double gap = static_cast<double>(orange[i].time_ps - orange[i - 1].time_ps);
        EXPECT_NEAR(gap, 2e9, 1e6) << "every 2 ms, within the poll loop's microsecond";
    }
    const auto& button = dump.wires.at("pta19");
    const auto pressed = std::find_if(button.begin(), button.end(), [](const VcdChange& c) {
        return c.value == '0' && c.time_ps > 0;
    });
    ASSERT_NE(pressed, button.end());
    EXPECT_EQ(pressed->time_ps, 5'000'000'000u);
    ASSERT_NE(pressed + 1, button.end());
    EXPECT_EQ((pressed + 1)->time_ps, 8'000'000'000u);
    EXPECT_EQ((pressed + 1)->value, '1');
    EXPECT_EQ(dump.wires.at("pta10").back().value, '0') << "the blue LED lit by the press";
}

} // namespace
} // namespace tools_test
