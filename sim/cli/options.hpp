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

struct Press {
    std::string button;
    Picoseconds at;
    Picoseconds duration;
};

// Bytes for the console's receiver (UART3), from a simulated time on.
struct Input {
    std::vector<std::uint8_t> bytes;
    Picoseconds at;
};

struct CliOptions {
    std::string image;
    LoadFormat format = LoadFormat::by_content; // --format
    ChipSettings settings;
    bool run_for = false;                        // --run-for: a fixed simulated time
    Picoseconds run_time = 0;                    // with --run-for
    Picoseconds idle_limit = milliseconds(1000); // with --until-idle (the default)
    std::string idle_limit_text = "1 s";         // as --limit gave it, for messages
    bool limit_given = false;                    // --limit, which --run-for would ignore
    std::vector<Injection> injections;
    std::vector<LineRaise> line_raises;
    std::vector<Press> presses;
    std::vector<Input> inputs; // --input and --input-file, in the order given
    std::optional<std::string> trace_path;
    tools::InstrumentOptions instruments; // --console, --vcd, --svg, --window, --pins, --gdb
    bool quiet = false;
    bool poll_skipping = true; // --no-skip turns it off
    bool semihosting = false;  // --semihosting
    std::optional<std::string> semihosting_dir;
    std::optional<std::string> semihosting_cmdline;
    std::optional<std::uint64_t> semihosting_write_limit; // none: the Machine's default
    bool help = false;
};

// Throws UsageError.
CliOptions parse_options(const std::vector<std::string_view>& arguments);

// The --help text.
std::string help_text();

// Every option's name ("--run-for") and whether it takes a value, in --help's order.
std::vector<std::pair<std::string_view, bool>> option_names();

// Values as the options write them (exposed for their tests). All throw UsageError.
std::uint64_t parse_number(std::string_view text, std::uint64_t max, std::string_view what);
Picoseconds parse_duration(std::string_view text, std::string_view what);
// A duration that parse_duration took, as its text gave it, with a space before
// the unit: "1.5ms" -> "1.5 ms", "500us" -> "500 us".
std::string duration_as_given(std::string_view text);
Injection parse_injection(std::string_view text);
LineRaise parse_line_raise(std::string_view text);
// BUTTON@TIME[+DURATION]; the duration defaults to 100 ms and cannot be 0.
Press parse_press(std::string_view text);
// TEXT@TIME (the last @ ends the text, which cannot be empty), with C escapes in
// TEXT: \n \r \t \e \0 \\ \" \' \a \b \f \v, \xHH and octal \NNN.
Input parse_input(std::string_view text);
// FILE@TIME: the bytes of FILE as they are; a regular file only, opened without
// waiting (a FIFO would hold the options until something writes to it).
Input parse_input_file(std::string_view text);
std::vector<std::uint8_t> unescape(std::string_view text, std::string_view what);
// MC_SRSH (first) and MC_SRSL (second) for a list of reset cause names.
std::pair<std::uint8_t, std::uint8_t> parse_reset_causes(std::string_view text);

} // namespace k60sim::cli
