// The waveform instruments on a machine whose histories are bounded: they keep
// what their files need, so a VCD of the whole run and a picture of a window
// before its end come out as from a machine that keeps everything.
#include "tools/session/instrument_options.hpp"
#include "tools/session/instruments.hpp"

#include "k60sim/machine.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace k60sim::tools {
namespace {

std::string written_file(std::size_t history_limit, const std::string& option,
                         const std::string& window) {
    ChipSettings settings;
    settings.history_limit = history_limit;
    Machine machine(settings);
    machine.load(std::string(TEST_IMAGES_DIR_PATH) + "/busy_output.elf");
    const std::string path = ::testing::TempDir() + "/history" + std::to_string(history_limit) +
                             (option == "--vcd" ? ".vcd" : ".svg");
    InstrumentOptions options;
    EXPECT_TRUE(parse_instrument_option(option, path, options));
    EXPECT_TRUE(parse_instrument_option("--pins", "pta11,ptc17", options));
    EXPECT_TRUE(parse_instrument_option("--window", window, options));
    std::ostringstream messages;
    Instruments instruments(machine, options, "busy_output.elf", messages);
    EXPECT_EQ(instruments.start(), Instruments::Start::run);
    instruments.finish(machine.run_for(milliseconds(12)));
    EXPECT_LT(machine.history_entries(), std::size_t{200'000}) << "12 ms of the busy image";
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

TEST(InstrumentsOnBoundedHistories, WriteWhatTheWholeHistoryGives) {
    struct Case {
        const char* option;
        const char* window;
    };
    const Case cases[] = {
        {"--vcd", "end:end+1us"},   // the slow pins from the start of the run
        {"--svg", "end-200us:end"}, // a window that follows the run's end
        {"--svg", "1ms:1.2ms"},     // one given in absolute time
    };
    for (const Case& c : cases) {
        const std::string whole = written_file(0, c.option, c.window);
        ASSERT_GT(whole.size(), 1000u) << c.option << " " << c.window;
        EXPECT_TRUE(written_file(100, c.option, c.window) == whole) << c.option << " " << c.window;
    }
}

} // namespace
} // namespace k60sim::tools
