/*
 * Turns the words of the command line into a CliOptions or refuses them with a UsageError. One
 * table ties each option's name, argument form and help text to a function that stores the parsed
 * value; the parser, the help text and the list of names all read it, so a new entry is
 * recognised, explained and listed at once. parse_options walks the words, finds the table entry
 * for each option and runs its function, which hands numbers, times and composite values to the
 * small parsers here. Rules that involve several options are checked after the walk, so the order
 * of the words does not affect them.
 */
#include "options.hpp"

#include "k60sim/error.hpp"
#include "k60sim/file_kind.hpp"
#include "k60sim/hex_digit.hpp"
#include "k60sim/shown_value.hpp"
#include "text/duration_text.hpp"
#include "tools/session/byte_size.hpp"
#include "tools/waveform/time_text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <tuple>

namespace k60sim::cli {

namespace {

// One named cause and the bits it contributes to the two reset status registers. The values are
// masks that parse_reset_causes ORs together, so a cause that belongs to one register has 0 in the
// other.
struct ResetCauseName {
    std::string_view name;
    std::uint8_t srsh;
    std::uint8_t srsl;
};

// MC_SRSH bits 2-0 and MC_SRSL bits 7-5, 2-0, as the boot banner reports them.
constexpr std::array<ResetCauseName, 10> reset_cause_names{{
    {"power-on", 0x00, 0x80},
    {"external-pin", 0x00, 0x40},
    {"watchdog", 0x00, 0x20},
    {"loss-of-clock", 0x00, 0x04},
    {"low-voltage", 0x00, 0x02},
    {"llwu", 0x00, 0x01},
    {"software", 0x04, 0x00},
    {"core-lockup", 0x02, 0x00},
    {"jtag", 0x01, 0x00},
    {"none", 0x00, 0x00},
}};

// One row of the option table. An empty argument is what marks a flag: parse_options then refuses
// a value and calls apply with an empty view, and otherwise it insists on a value. The views do
// not own their text, so rows must be built from string literals or other text that lives as long
// as the table.
struct Option {
    std::string_view name;     // "--run-for"
    std::string_view argument; // "TIME", or empty for a flag
    std::string_view help;
    // Stores the value in the CliOptions. It runs at the option's place on the command line, so a
    // repeated option overwrites its earlier value unless the row appends to a list.
    std::function<void(CliOptions&, std::string_view)> apply;
};

// An option of the instruments (tools/session): parsed there, reported here.
Option instrument_option(std::string_view name, std::string_view argument, std::string_view help) {
    // The lambda keeps a copy of the name because one shared parser serves these options and tells
    // them apart by it.
    return {name, argument, help, [name](CliOptions& o, std::string_view v) {
                try {
                    tools::parse_instrument_option(name, v, o.instruments);
                } catch (const Error& e) {
                    // Rethrown as UsageError because main catches only that type around
                    // parse_options; a plain Error would escape main.
                    throw UsageError(e.what());
                }
            }};
}

// An option that sets one raw register value of the chip settings, any value its
// width can hold.
template <typename Value>
Option register_value_option(std::string_view name, std::string_view help,
                             Value ChipSettings::*field) {
    // Value is deduced from the field pointer, so the field's own type sets the limit: an 8-bit
    // field takes up to 255 and a 32-bit one up to 0xFFFFFFFF. parse_number has enforced that
    // limit before the cast, so the cast drops no bits.
    return {name, "N", help, [name, field](CliOptions& o, std::string_view v) {
                o.settings.*field =
                    static_cast<Value>(parse_number(v, std::numeric_limits<Value>::max(), name));
            }};
}

// The table is built on the first call and stays unchanged until the program ends, which is why
// find_option may return pointers into it. Its order is the order of the help text and of
// option_names.
const std::vector<Option>& option_table() {
    static const std::vector<Option> table{
        {"--format", "auto|bin",
         "how IMAGE is read: auto (default) by content (ELF, Intel HEX, S-records; raw "
         "binary if named *.bin); bin: raw binary whatever it holds or is named",
         [](CliOptions& o, std::string_view v) {
             // The comparison is exact and case-sensitive: AUTO or an empty value is refused.
             if (v == "auto") {
                 o.format = LoadFormat::by_content;
             } else if (v == "bin") {
                 o.format = LoadFormat::raw_binary;
             } else {
                 throw UsageError("--format wants auto or bin, not '" + shown_value(v) + "'");
             }
         }},
        {"--reset-cause", "NAME[,NAME...]",
         "reset causes of the first boot: power-on (default), external-pin, watchdog, "
         "loss-of-clock, low-voltage, llwu, software, core-lockup, jtag, none",
         [](CliOptions& o, std::string_view v) {
             // Both registers are replaced, not merged with what they held. As --srsh and --srsl
             // write the same fields, the later option wins: '--reset-cause watchdog --srsh 4'
             // ends with srsh 0x04 and srsl 0x20.
             std::tie(o.settings.srsh, o.settings.srsl) = parse_reset_causes(v);
         }},
        register_value_option("--srsh", "raw MC_SRSH value of the first boot", &ChipSettings::srsh),
        register_value_option("--srsl", "raw MC_SRSL value of the first boot (default 0x80)",
                              &ChipSettings::srsl),
        register_value_option("--sdid", "SIM_SDID (default 0x0000104A: K60, 144 pins, revision 1)",
                              &ChipSettings::sdid),
        register_value_option("--fcfg1", "SIM_FCFG1 (default 0x0C000000: 512 KB of program flash)",
                              &ChipSettings::fcfg1),
        register_value_option("--sopt1", "SIM_SOPT1 (default 0x00009000: 128 KB of RAM)",
                              &ChipSettings::sopt1),
        {"--no-reference", "", "remove the board's 50 MHz external reference clock",
         [](CliOptions& o, std::string_view) { o.settings.reference_present = false; }},
        {"--reference-hz", "N", "frequency of the external reference clock (default 50000000)",
         [](CliOptions& o, std::string_view v) {
             o.settings.reference_hz = parse_number(v, 1'000'000'000, "--reference-hz");
             // Zero passes parse_number, which has only an upper bound, so it is refused
             // separately. A frequency given here does not undo --no-reference: presence and
             // frequency are separate settings, whatever their order.
             if (o.settings.reference_hz == 0) {
                 throw UsageError(
                     "--reference-hz must be above 0 (use --no-reference to remove it)");
             }
         }},
        {"--pll-never-locks", "", "the PLL never locks, whatever it is given",
         [](CliOptions& o, std::string_view) { o.settings.pll_never_locks = true; }},
        {"--until-idle", "", "run until the core idles (the default)",
         [](CliOptions& o, std::string_view) { o.run_for = false; }},
        {"--limit", "TIME",
         "longest simulated time --until-idle runs (default 1s; not with --run-for)",
         [](CliOptions& o, std::string_view v) {
             // parse_duration must come first: it throws on malformed text, so duration_as_given
             // sees only a time that has been accepted.
             o.idle_limit = parse_duration(v, "--limit");
             o.idle_limit_text = duration_as_given(v);
             // Records that the limit was typed and is not the default, since only a typed one
             // conflicts with --run-for. That conflict is judged after all words are read, so a
             // later --until-idle, which clears run_for, lifts it.
             o.limit_given = true;
         }},
        {"--run-for", "TIME", "run for this simulated time, e.g. 20ms, 500us, 1s",
         [](CliOptions& o, std::string_view v) {
             o.run_for = true;
             o.run_time = parse_duration(v, "--run-for");
         }},
        {"--inject", "NUMBER@TIME",
         "raise exception NUMBER at simulated TIME (2 NMI, 3 hard fault, 11 SVCall, 15 SysTick, "
         "16+n IRQ n); repeatable",
         [](CliOptions& o, std::string_view v) { o.injections.push_back(parse_injection(v)); }},
        {"--irq", "LINE@TIME[+DURATION]",
         "drive interrupt line LINE (0-94) high at simulated TIME, as a peripheral would: held "
         "for DURATION, or without one a pulse that pends it once; the NVIC enables, masks and "
         "prioritises it; repeatable (holds of one line that overlap keep it high until the "
         "last ends)",
         [](CliOptions& o, std::string_view v) { o.line_raises.push_back(parse_line_raise(v)); }},
        {"--no-skip", "",
         "run every pass of a poll that cannot see a change before the chip's next update "
         "(by default they go by at once, with the same results)",
         [](CliOptions& o, std::string_view) { o.poll_skipping = false; }},
        {"--semihosting", "",
         "ARM semihosting: BKPT 0xAB calls the host (the firmware's writes to standard "
         "output and error, its reads from standard input, its exit status; see README); "
         "without it BKPT is the hard fault of a board with no debugger",
         [](CliOptions& o, std::string_view) { o.semihosting = true; }},
        {"--semihosting-dir", "DIR",
         "with --semihosting: the directory beneath which the firmware may open host files "
         "(relative paths only; no '..', no symbolic links; regular files only); without it "
         "only :tt",
         [](CliOptions& o, std::string_view v) {
             // An empty value can arrive as '--semihosting-dir=' or as an empty shell word. Only
             // emptiness is checked here; the directory itself is not looked at during parsing.
             if (v.empty()) {
                 throw UsageError("--semihosting-dir needs a directory name, not ''");
             }
             o.semihosting_dir = std::string(v);
         }},
        {"--semihosting-write-limit", "SIZE",
         "with --semihosting: the most bytes the firmware writes to files beneath "
         "--semihosting-dir in all, e.g. 1MB or 2GiB (default 100MB); past it SYS_WRITE fails "
         "(ENOSPC), and says so once",
         [](CliOptions& o, std::string_view v) {
             try {
                 // The size parser throws the library's Error, which is turned into a UsageError
                 // below so that main reports it as bad usage.
                 o.semihosting_write_limit =
                     tools::parse_byte_size(v, "--semihosting-write-limit", 0, "0 B").bytes;
             } catch (const Error& e) {
                 throw UsageError(e.what());
             }
         }},
        {"--semihosting-cmdline", "TEXT",
         "with --semihosting: what SYS_GET_CMDLINE gives the firmware (default empty)",
         [](CliOptions& o, std::string_view v) { o.semihosting_cmdline = std::string(v); }},
        {"--press", "BUTTON@TIME[+DURATION]",
         "press a button of the board (SW1 on PTA19, SW2 on PTE26) at simulated TIME for "
         "DURATION (default 100ms, above 0), e.g. SW1@5ms+20ms; repeatable (presses of one "
         "button that overlap hold it down until the last ends)",
         [](CliOptions& o, std::string_view v) { o.presses.push_back(parse_press(v)); }},
        {"--input", "TEXT@TIME",
         "send TEXT (not empty) to the console's receiver (UART3) from simulated TIME on, at "
         "the line's pace; C escapes such as \\r, \\n, \\x1b; repeatable",
         [](CliOptions& o, std::string_view v) { o.inputs.push_back(parse_input(v)); }},
        {"--input-file", "FILE@TIME",
         "send the bytes of FILE (a regular file, at most 1 MiB) to the console's receiver "
         "from simulated TIME on; repeatable",
         [](CliOptions& o, std::string_view v) { o.inputs.push_back(parse_input_file(v)); }},
        {"--trace", "FILE", "write every register access to FILE",
         [](CliOptions& o, std::string_view v) {
             if (v.empty()) {
                 throw UsageError("--trace wants a file name");
             }
             o.trace_path = std::string(v);
         }},
        instrument_option("--console", "pty|stdout",
                          "pty: the console on a pseudo-terminal for picocom, screen or minicom "
                          "(its path on standard error), both ways: the run waits for the "
                          "terminal, then goes on at the wall clock's pace until the terminal "
                          "closes (or --run-for ends it); what it types enters UART3. stdout "
                          "(the default): the console's output on standard output"),
        instrument_option("--vcd", "FILE",
                          "Value Change Dump of PTC1 and PTC17 over the run and of the clock "
                          "outputs PTA6 and PTC3 over --window, for GTKWave or PulseView"),
        instrument_option("--vcd-limit", "SIZE",
                          "largest --vcd file, e.g. 500MB or 2GB (default 100MB); the dump "
                          "stops there, a whole VCD, and says so"),
        instrument_option("--svg", "FILE",
                          "timing diagram (SVG) of the pins over --window (at most 20 ms)"),
        instrument_option("--window", "FROM:TO",
                          "span of the clocks in --vcd and of --svg, times like 9.5ms, "
                          "end-100us, end+1us (end: when the run stopped; default end:end+1us)"),
        instrument_option(
            "--pins", "LIST",
            "pins of --vcd and --svg (default ptc1,ptc17,pta6,ptc3; also ptc16, the board's "
            "LEDs pta11,pta28,pta29,pta10 and buttons pta19,pte26)"),
        instrument_option("--gdb", "PORT",
                          "serve gdb on 127.0.0.1:PORT (0: any free port) before the run; the "
                          "run goes on when gdb detaches, unless the firmware exited"),
        instrument_option("--web", "PORT",
                          "the board in a browser on http://127.0.0.1:PORT/ (0: any free port; "
                          "the address on standard error): LEDs, buttons, console, pins, pause "
                          "and reset; the run goes on at the wall clock's pace until the page's "
                          "Stop (or --run-for ends it)"),
        {"--quiet", "", "no summary at exit",
         [](CliOptions& o, std::string_view) { o.quiet = true; }},
        {"--help", "", "this text", [](CliOptions& o, std::string_view) { o.help = true; }},
    };
    return table;
}

// Returns the row for an exactly matching name, or nullptr; abbreviations are not recognised. The
// short form -h is rewritten to --help first because the table holds only the long name. The
// caller must have cut off any '=value' already.
const Option* find_option(std::string_view name) {
    if (name == "-h") {
        name = "--help";
    }
    for (const Option& option : option_table()) {
        if (option.name == name) {
            return &option;
        }
    }
    return nullptr;
}

// Compares against '0' to '9' directly, so the result does not depend on the locale and a negative
// char is simply not a digit, whereas std::isdigit must not be given one.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

// Reads an unsigned decimal or 0x number from 0 to max, both included, and names the option
// through what in its errors. Signs, spaces and trailing characters are refused because every
// character has to be a digit. Leading zeros do not mean octal: 010 is ten. max must be at least
// 15, the largest digit, or the subtraction in the overflow check would wrap; the callers here
// pass 94 or more.
std::uint64_t parse_number(std::string_view text, std::uint64_t max, std::string_view what) {
    // Taken before the 0x prefix is cut off, so that messages quote the number as it was typed.
    const std::string shown = shown_value(text);
    unsigned base = 10;
    // A bare '0x' is too short to count as a prefix; it is read as decimal and refused at the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) {
        throw UsageError(std::string(what) + " needs a number, not '" + shown + "'");
    }
    std::uint64_t value = 0;
    for (char c : text) {
        const int digit_value = hex_digit_value(c);
        // The digit helper also accepts a to f, so the base decides: in decimal, 'a' has the value
        // 10, which is not below base 10, and is refused.
        if (digit_value < 0 || static_cast<unsigned>(digit_value) >= base) {
            throw UsageError(std::string(what) + " needs a decimal or 0x hex number, not '" +
                             shown + "'");
        }
        const auto digit = static_cast<unsigned>(digit_value);
        // Tests before multiplying, so value can neither pass max nor wrap around. With max 94,
        // the text 94 has 9 against (94 - 4) / 10 = 9 and goes through, while 95 has 9 against (94
        // - 5) / 10 = 8 and is refused.
        if (value > (max - digit) / base) {
            throw UsageError(std::string(what) + " value '" + shown + "' is too large (at most " +
                             std::to_string(max) + ")");
        }
        value = value * base + digit;
    }
    return value;
}

// Leaves the reading to read_duration and gives each kind of fault its own message, with what as
// the option's name. Zero is not refused here, so a caller that needs a time above 0 checks that
// itself, as parse_press does.
Picoseconds parse_duration(std::string_view text, std::string_view what) {
    const DurationReading reading = read_duration(text, DurationNotation::compact);
    const std::string shown = shown_value(text);
    switch (reading.fault) {
    case DurationFault::none:
        return reading.value;
    case DurationFault::no_unit:
        throw UsageError(std::string(what) + " needs a time with a unit (" + duration_unit_names +
                         "), e.g. 20ms, not '" + shown + "'");
    case DurationFault::not_a_number:
        throw UsageError(std::string(what) + " needs a time like 20ms or 1.5us, not '" + shown +
                         "'");
    case DurationFault::finer_than_picosecond:
        throw UsageError(std::string(what) + " '" + shown + "' is finer than a picosecond");
    // Leaves the switch for the throw below it, so that no path reaches the end of the function
    // without returning or throwing.
    case DurationFault::too_large:
        break;
    }
    throw UsageError(std::string(what) + " time '" + shown +
                     "' is too large: it does not fit in simulated time (at most " +
                     format_duration(std::numeric_limits<Picoseconds>::max()) +
                     ", about 213 days)");
}

// Puts a space between number and unit for messages while keeping the user's own digits: it walks
// back from the end to the last digit, so 1.5us becomes '1.5 us' and 1000ms stays '1000 ms', not 1
// s. It checks nothing and expects text that parse_duration has accepted.
std::string duration_as_given(std::string_view text) {
    std::size_t unit = text.size();
    while (unit > 0 && !is_digit(text[unit - 1])) {
        --unit;
    }
    return std::string(text.substr(0, unit)) + " " + std::string(text.substr(unit));
}

// Splits NUMBER@TIME at the first @. With 15@2ms the number is 15 and the time 2 ms. Nothing
// before the @ is refused by parse_number and nothing sensible after it by parse_duration, so
// neither half needs a check of its own here.
Injection parse_injection(std::string_view text) {
    const std::size_t at = text.find('@');
    if (at == std::string_view::npos) {
        throw UsageError("--inject needs NUMBER@TIME, e.g. 15@2ms, not '" + shown_value(text) +
                         "'");
    }
    const auto number = static_cast<unsigned>(parse_number(text.substr(0, at), 255, "--inject"));
    // parse_number bounds only the top of the range. On a Cortex-M, 0 stands for no exception and
    // 1 for reset, so the first number that can be raised is 2.
    if (number < 2) {
        throw UsageError("--inject: exception " + std::to_string(number) +
                         " cannot be raised (2 to 255)");
    }
    return {number, parse_duration(text.substr(at + 1), "--inject")};
}

LineRaise parse_line_raise(std::string_view text) {
    const std::size_t at = text.find('@');
    if (at == std::string_view::npos) {
        throw UsageError("--irq needs LINE@TIME[+DURATION], e.g. 45@2ms+10us, not '" +
                         std::string(text) + "'");
    }
    const auto line = static_cast<unsigned>(parse_number(text.substr(0, at), 94, "--irq"));
    const std::string_view times = text.substr(at + 1);
    const std::size_t plus = times.find('+');
    if (plus == std::string_view::npos) {
        // An empty duration is not the same as zero: it asks for the pulse that the help text
        // describes instead of a hold. 45@2ms gives no duration, and 45@2ms+10us gives 10 us.
        return {line, parse_duration(times, "--irq"), std::nullopt};
    }
    return {line, parse_duration(times.substr(0, plus), "--irq"),
            parse_duration(times.substr(plus + 1), "--irq")};
}

// Reads BUTTON@TIME with an optional +DURATION. The button's name must not be empty but is
// otherwise passed on as typed; whether the board has such a button is not decided here. Errors
// quote the whole text, since the fault may lie in how its parts combine.
Press parse_press(std::string_view text) {
    const std::size_t at = text.find('@');
    if (at == std::string_view::npos || at == 0) {
        throw UsageError("--press needs BUTTON@TIME[+DURATION], e.g. SW1@5ms+20ms, not '" +
                         shown_value(text) + "'");
    }
    const std::string_view times = text.substr(at + 1);
    const std::size_t plus = times.find('+');
    // Without a + the position is npos and substr takes the whole rest, so SW1@5ms gives a press
    // at 5 ms with the default 100 ms. With SW1@5ms+20ms only '5ms' is read here and the duration
    // is replaced below.
    Press press{std::string(text.substr(0, at)), parse_duration(times.substr(0, plus), "--press"),
                milliseconds(100)};
    if (plus != std::string_view::npos) {
        press.duration = parse_duration(times.substr(plus + 1), "--press");
        if (press.duration == 0) {
            throw UsageError("--press " + shown_value(text) +
                             ": a press of no time is no press (DURATION above 0)");
        }
    }
    // The release comes at press.at + press.duration. Comparing with the room left below the
    // maximum avoids computing a sum that could itself overflow. The default duration needs this
    // check too, so it stands outside the branch above.
    if (press.duration > std::numeric_limits<Picoseconds>::max() - press.at) {
        throw UsageError("--press " + shown_value(text) +
                         ": the release does not fit in simulated time (at most " +
                         format_duration(std::numeric_limits<Picoseconds>::max()) + ")");
    }
    return press;
}

namespace {

// "TEXT@TIME" split at its last @.
std::pair<std::string_view, Picoseconds> split_at_time(std::string_view text, std::string_view what,
                                                       std::string_view example) {
    // The last @ is the separator because the text or file name may contain others: a@b@20ms is
    // 'a@b' at 20 ms. The returned view points into the caller's text and is valid only as long as
    // that is.
    const std::size_t at = text.rfind('@');
    if (at == std::string_view::npos) {
        throw UsageError(std::string(what) + " needs " + std::string(example) + ", not '" +
                         shown_value(text) + "'");
    }
    return {text.substr(0, at), parse_duration(text.substr(at + 1), what)};
}

} // namespace

// Turns C-style escapes into bytes and copies other characters unchanged, so multi-byte characters
// pass through byte by byte. The index always rests on the last character consumed, and the loop's
// own increment moves on from there; each escape branch must keep to that. An escape that is
// unknown or incomplete is refused, not copied as it stands.
std::vector<std::uint8_t> unescape(std::string_view text, std::string_view what) {
    static constexpr std::array<std::pair<char, char>, 12> simple{{{'n', '\n'},
                                                                   {'r', '\r'},
                                                                   {'t', '\t'},
                                                                   {'e', '\x1b'},
                                                                   {'a', '\a'},
                                                                   {'b', '\b'},
                                                                   {'f', '\f'},
                                                                   {'v', '\v'},
                                                                   {'\\', '\\'},
                                                                   {'"', '"'},
                                                                   {'\'', '\''},
                                                                   {'?', '?'}}};
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            bytes.push_back(static_cast<std::uint8_t>(text[i]));
            continue;
        }
        // Steps onto the character after the backslash and checks the end in one go; without the
        // check, the read below would run past the text.
        if (++i == text.size()) {
            throw UsageError(std::string(what) + ": a backslash ends the text (write \\\\)");
        }
        const char c = text[i];
        if (c == 'x') {
            unsigned value = 0;
            std::size_t digits = 0;
            // Takes at most two digits, whereas C takes as many as follow. So \x41B is the byte
            // 0x41 and then the letter B, and the value cannot exceed 0xFF.
            while (digits < 2 && i + 1 < text.size() && hex_digit_value(text[i + 1]) >= 0) {
                value = value * 16 + static_cast<unsigned>(hex_digit_value(text[++i]));
                ++digits;
            }
            if (digits == 0) {
                throw UsageError(std::string(what) + ": \\x needs hex digits");
            }
            bytes.push_back(static_cast<std::uint8_t>(value));
            continue;
        }
        if (c >= '0' && c <= '7') {
            unsigned value = static_cast<unsigned>(c - '0');
            // The first digit is already in value, so the count starts at 1 and at most two more
            // are taken. \0 is a NUL, and \18 is the byte 1 followed by the character 8, which is
            // not octal.
            for (int digits = 1;
                 digits < 3 && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '7';
                 ++digits) {
                value = value * 8 + static_cast<unsigned>(text[++i] - '0');
            }
            // Three octal digits can reach 511: \377 is 255 and fits a byte, \400 is 256 and would
            // be cut to 0 by the cast.
            if (value > 0xFF) {
                throw UsageError(std::string(what) + ": octal escape above \\377");
            }
            bytes.push_back(static_cast<std::uint8_t>(value));
            continue;
        }
        const auto known = std::find_if(simple.begin(), simple.end(),
                                        [c](const auto& pair) { return pair.first == c; });
        if (known == simple.end()) {
            throw UsageError(std::string(what) + ": unknown escape \\" + std::string(1, c));
        }
        bytes.push_back(static_cast<std::uint8_t>(known->second));
    }
    return bytes;
}

Input parse_input(std::string_view text) {
    const auto [body, at] = split_at_time(text, "--input", "TEXT@TIME, e.g. 'help\\r@20ms'");
    // Checked before unescaping. Non-empty text yields at least one byte or an error, so an Input
    // made here has something to send.
    if (body.empty()) {
        throw UsageError("--input " + shown_value(text) +
                         ": no text before the @ (to send a NUL, write \\0)");
    }
    return {unescape(body, "--input"), at};
}

// Reads the whole file while the options are parsed, so a bad file is reported before the machine
// is built. The bytes are taken as they are, without escapes, and an empty file gives an Input
// with no bytes.
Input parse_input_file(std::string_view text) {
    const auto [path, at] = split_at_time(text, "--input-file", "FILE@TIME, e.g. keys.txt@20ms");
    // At 115200 baud this is a minute and a half of typing: more is no input but
    // a stream that does not end (/dev/zero) or the wrong file.
    constexpr std::size_t largest_input = 1024 * 1024;
    // Regular files only, opened without waiting: a FIFO's open would hold the
    // options until a writer comes, and its bytes are not known before the run.
    if (path.empty()) {
        throw UsageError("--input-file " + shown_value(text) + ": no file name before the @");
    }
    const std::string name(path);
    // O_NONBLOCK keeps the open from waiting on a FIFO, O_NOCTTY keeps a terminal named here from
    // becoming the controlling one, and O_CLOEXEC keeps the descriptor out of programs started
    // later.
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        throw UsageError("--input-file: cannot read " + shown_path(path) + ": " +
                         std::strerror(errno));
    }
    // Closes the descriptor and returns the exception for the caller to throw. The strerror text
    // in the argument is built before the lambda's body runs, so close cannot change errno first.
    // Every error exit between the open and the final close goes through this.
    const auto fail = [&](const std::string& why) {
        ::close(fd);
        return UsageError("--input-file: " + shown_path(path) + why);
    };
    struct stat status {};
    // Asks about the open descriptor, not the path, so the answer concerns the very file that is
    // read below even if the name is given to another file meanwhile.
    if (::fstat(fd, &status) != 0) {
        throw fail(std::string(": cannot read it: ") + std::strerror(errno));
    }
    if (!S_ISREG(status.st_mode)) {
        throw fail(std::string(" is ") + file_kind(status.st_mode) +
                   ", not a regular file (its bytes are read before the run)");
    }
    // At most the bound and one byte more: a larger file is refused.
    std::vector<std::uint8_t> bytes(largest_input + 1);
    std::size_t got = 0;
    // One read may return fewer bytes than asked for, so reading goes on until the end of the file
    // or a full buffer. A read interrupted by a signal is simply repeated.
    while (got < bytes.size()) {
        const ssize_t count = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            throw fail(std::string(": cannot read it: ") + std::strerror(errno));
        }
        if (count == 0) {
            break;
        }
        got += static_cast<std::size_t>(count);
    }
    // The spare byte tells the two cases apart: a file of exactly 1 MiB leaves got at the limit
    // and is accepted, and one byte more takes it past.
    if (got > largest_input) {
        throw fail(" holds more than 1 MiB: too much to type");
    }
    ::close(fd);
    // Cuts the buffer from its full size to the bytes read; without this the console would also
    // receive the zeros behind them.
    bytes.resize(got);
    return {std::move(bytes), at};
}

// Merges a comma-separated list into one pair, SRSH first and SRSL second: 'watchdog,software'
// gives 0x04 and 0x20. Naming a cause twice changes nothing, and 'none' adds no bits to the
// others.
std::pair<std::uint8_t, std::uint8_t> parse_reset_causes(std::string_view text) {
    std::uint8_t srsh = 0;
    std::uint8_t srsl = 0;
    while (true) {
        const std::size_t comma = text.find(',');
        // With no comma left, the position is npos and the whole rest is the last name. An empty
        // name, as in 'watchdog,' or an empty list, matches no row and is refused.
        const std::string_view name = text.substr(0, comma);
        const ResetCauseName* found = nullptr;
        for (const ResetCauseName& cause : reset_cause_names) {
            if (cause.name == name) {
                found = &cause;
            }
        }
        if (found == nullptr) {
            throw UsageError("--reset-cause: unknown cause '" + shown_value(name) +
                             "' (power-on, external-pin, watchdog, loss-of-clock, low-voltage, "
                             "llwu, software, core-lockup, jtag, none)");
        }
        srsh = static_cast<std::uint8_t>(srsh | found->srsh);
        srsl = static_cast<std::uint8_t>(srsl | found->srsl);
        if (comma == std::string_view::npos) {
            return {srsh, srsl};
        }
        text.remove_prefix(comma + 1);
    }
}

// Expects the words after the program's name and returns settings that have passed the checks, or
// throws UsageError at the first problem. Even with --help the remaining words are parsed and must
// be valid, so a typo is reported in place of the help.
CliOptions parse_options(const std::vector<std::string_view>& arguments) {
    CliOptions options;
    bool have_image = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string_view argument = arguments[i];
        // A word that does not start with a dash is the image, at any position, and so is a lone
        // '-'. This comes before the split at '=', so an image name may contain one.
        if (argument.size() < 2 || argument[0] != '-') {
            if (argument.empty()) {
                throw UsageError("no image given: an empty name (see k60sim --help)");
            }
            if (have_image) {
                throw UsageError("one image only: '" + shown_path(options.image) + "' and '" +
                                 shown_path(argument) + "' (see k60sim --help)");
            }
            options.image = std::string(argument);
            have_image = true;
            continue;
        }
        // Optional, so that '--trace=' (an empty value, left to the option to judge) differs from
        // '--trace' (no value yet, so the next word is taken).
        std::optional<std::string_view> value;
        // Splits at the first '=' only; later ones belong to the value, as in '--input=a=b@1ms'.
        if (const std::size_t equals = argument.find('='); equals != std::string_view::npos) {
            value = argument.substr(equals + 1);
            argument = argument.substr(0, equals);
        }
        const Option* option = find_option(argument);
        if (option == nullptr) {
            throw UsageError("unknown option '" + shown_value(argument) + "' (see k60sim --help)");
        }
        if (option->argument.empty()) {
            if (value) {
                throw UsageError(std::string(option->name) + " takes no value");
            }
            option->apply(options, {});
            continue;
        }
        if (!value) {
            if (i + 1 == arguments.size()) {
                throw UsageError(std::string(option->name) + " needs " +
                                 std::string(option->argument));
            }
            // The next word is the value whatever it looks like: '--trace --quiet' names a trace
            // file '--quiet'. The increment keeps the loop from reading that word again as an
            // option.
            value = arguments[++i];
        }
        option->apply(options, *value);
    }
    // These options act only through semihosting, and set_up_machine would pass over them without
    // it, so they are refused. Presence is what counts, not content: an empty
    // --semihosting-cmdline is refused as well.
    if (!options.semihosting) {
        for (const auto& [given, name] :
             {std::pair{options.semihosting_dir.has_value(), "--semihosting-dir"},
              std::pair{options.semihosting_cmdline.has_value(), "--semihosting-cmdline"},
              std::pair{options.semihosting_write_limit.has_value(),
                        "--semihosting-write-limit"}}) {
            if (given) {
                throw UsageError(std::string(name) + " needs --semihosting");
            }
        }
    }
    if (options.run_for && options.limit_given) {
        throw UsageError("--limit bounds --until-idle: with --run-for it means nothing (the run "
                         "lasts the --run-for time)");
    }
    if (options.instruments.web_port && options.instruments.console_pty) {
        throw UsageError("--web and --console pty both take the console: choose one");
    }
    // Only the missing image is forgiven for --help; the other checks in this function still
    // apply.
    if (!have_image && !options.help) {
        throw UsageError("no image given: k60sim IMAGE [options] (see k60sim --help)");
    }
    // The run starts at 0 and ends by its time (a debugger may run it on before,
    // which the window's own check catches after the run).
    try {
        tools::check_window_fits(options.instruments,
                                 options.run_for ? options.run_time : options.idle_limit);
    } catch (const Error& e) {
        throw UsageError(e.what());
    }
    return options;
}

// Lists the long names in table order, each with true if it takes a value. The short form -h is
// not included because it is not in the table.
std::vector<std::pair<std::string_view, bool>> option_names() {
    std::vector<std::pair<std::string_view, bool>> names;
    for (const Option& option : option_table()) {
        names.emplace_back(option.name, !option.argument.empty());
    }
    return names;
}

// Builds the usage text around the option table, so the option list follows the table by itself.
// The prose before and after it is fixed and has to be kept in step with the behaviour by hand,
// the exit statuses with exit_code_for and main in particular.
std::string help_text() {
    std::string text =
        "usage: k60sim IMAGE [options]\n"
        "\n"
        "Boots IMAGE on a simulated K60N512 tower board: an ELF, Intel HEX or S-record\n"
        "file, recognised by content, or raw binary bytes in a file named *.bin (or with\n"
        "--format bin). The console (UART3) goes to standard output byte for byte;\n"
        "diagnoses and a short summary go to standard error.\n"
        "\n"
        "options:\n";
    for (const Option& option : option_table()) {
        std::string left = "  " + std::string(option.name == "--help" ? "-h, --help" : option.name);
        if (!option.argument.empty()) {
            left += " " + std::string(option.argument);
        }
        // The help column starts at 26. '  --limit TIME' has 14 characters and is padded, while '
        // --semihosting-write-limit SIZE' has 32 and puts its help on the next line. A left part
        // of exactly 26 also wraps, since no space would remain between it and the help.
        if (left.size() < 26) {
            left.resize(26, ' ');
        } else {
            left += "\n" + std::string(26, ' ');
        }
        text += left + std::string(option.help) + "\n";
    }
    text += "\n"
            "Time: deterministic. Every instruction takes one cycle of the core clock that\n"
            "the clock generator and SIM_CLKDIV1 give at that moment (no wait states, no\n"
            "pipeline or bus timing; exception entry and return take no time). While the\n"
            "core branches to itself, time jumps to the next event. The core idles only when\n"
            "nothing can wake or reset it any more: no watchdog running, no --inject, --irq,\n"
            "--press or --input still to come, no timer interrupt armed.\n"
            "\n"
            "exit status:\n"
            "  0  clean run: the core idled (or --run-for ended, or the terminal of --console\n"
            "     pty closed, or the page of --web stopped the run) with no diagnosis\n"
            "  1  diagnosis: a chip rule was broken, a poll can never end (stuck), or a reset\n"
            "     loop (16 resets by SYSRESETREQ or the watchdog in a row, no console output)\n"
            "  2  bad input: usage, an option, or an image that cannot be loaded\n"
            "  3  unhandled fault: a lockup, a fault that repeats for ever, or a run that ends\n"
            "     inside a fault handler (hard fault, memory management, bus, usage fault)\n"
            "  4  --until-idle: the core did not idle within the time limit (the message says\n"
            "     what it still waits for, or how often the chip reset itself)\n"
            "  5  internal error of the simulator\n"
            "  6  --semihosting: the firmware exited with a status other than 0 (the summary\n"
            "     names it; with status 0 the exit status is 0)\n";
    return text;
}

} // namespace k60sim::cli
