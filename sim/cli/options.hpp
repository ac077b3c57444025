// The command line of k60sim: one table of options (options.cpp), each with its
// argument, its help text and what it sets in CliOptions. A new option is one
// more row there and, if it needs one, one more field here.
#pragma once

#include "k60sim/settings.hpp"
#include "k60sim/types.hpp"
#include "tools/session/instrument_options.hpp"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace k60sim::cli {

// Bad usage: what() is one line saying what is wrong.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct Injection {
    unsigned number;
    Picoseconds at;
};

// --irq: an interrupt line driven high at `at`, for `duration` (none: a pulse).
struct LineRaise {
    unsigned line;
    Picoseconds at;
    std::optional<Picoseconds> duration;
};

struct CliOptions {
    std::string image;
    ChipSettings settings;
    bool run_for = false;                        // --run-for: a fixed simulated time
    Picoseconds run_time = 0;                    // with --run-for
    Picoseconds idle_limit = milliseconds(1000); // with --until-idle (the default)
    std::vector<Injection> injections;
    std::vector<LineRaise> line_raises;
    std::optional<std::string> trace_path;
    tools::InstrumentOptions instruments; // --console, --vcd, --svg, --window, --pins, --gdb
    bool quiet = false;
    bool help = false;
};

// Throws UsageError.
CliOptions parse_options(const std::vector<std::string_view>& arguments);

// The --help text.
std::string help_text();

// Values as the options write them (exposed for their tests). All throw UsageError.
std::uint64_t parse_number(std::string_view text, std::uint64_t max, std::string_view what);
Picoseconds parse_duration(std::string_view text, std::string_view what);
Injection parse_injection(std::string_view text);
LineRaise parse_line_raise(std::string_view text);
// MC_SRSH (first) and MC_SRSL (second) for a list of reset cause names.
std::pair<std::uint8_t, std::uint8_t> parse_reset_causes(std::string_view text);

} // namespace k60sim::cli
