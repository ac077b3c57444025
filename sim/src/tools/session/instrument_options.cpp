/*
 * Turns one option name and its value at a time into fields of InstrumentOptions. A bad value
 * throws an Error, while an unknown name returns false and leaves the options untouched. Checks
 * that need only the value are made while parsing. Whether a window bound fits in simulated time
 * depends on when the run may end, so check_window_fits() tests that separately, on the filled
 * options.
 */
#include "tools/session/instrument_options.hpp"

#include "tools/session/byte_size.hpp"

#include "k60sim/error.hpp"
#include "k60sim/shown_value.hpp"

#include <charconv>
#include <limits>

namespace k60sim::tools {
namespace {

// Looks up each piece between commas and keeps the order given. An empty piece names no pin, so an
// empty list and "ptc1," are both refused.
std::vector<DrivenPin> parse_pins(std::string_view list) {
    std::vector<DrivenPin> pins;
    while (true) {
        const auto comma = list.find(',');
        const std::string_view name = list.substr(0, comma);
        const auto pin = driven_pin(name);
        if (!pin) {
            throw Error("--pins: no driven pin \"" + shown_value(name) +
                        "\" (known: ptc1, ptc17, pta6, ptc3, ptc16, pta11, pta28, pta29, pta10, "
                        "pta19, pte26)");
        }
        pins.push_back(*pin);
        if (comma == std::string_view::npos) {
            return pins;
        }
        list.remove_prefix(comma + 1);
    }
}

std::uint16_t parse_port(std::string_view option, std::string_view text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Parsing stops at the first character that is no digit, so "80x" is caught only by comparing
    // the end. The wider type lets 70000 reach the range test instead of being cut to 16 bits.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > 65535) {
        throw Error(std::string(option) +
                    " wants a TCP port from 0 to 65535 (0: any free one), not \"" +
                    shown_value(text) + "\"");
    }
    return static_cast<std::uint16_t>(value);
}

// The smallest dump: its header and a few changes.
constexpr std::uint64_t smallest_vcd_limit = 1'000;

} // namespace

bool parse_instrument_option(std::string_view name, std::string_view value,
                             InstrumentOptions& options) {
    if (name == "--console") {
        if (value == "pty") {
            options.console_pty = true;
        } else if (value == "stdout") {
            options.console_pty = false;
        } else {
            throw Error("--console wants \"pty\" or \"stdout\", not \"" + shown_value(value) +
                        "\"");
        }
    } else if (name == "--vcd" || name == "--svg") {
        if (value.empty()) {
            throw Error(std::string(name) + " wants a file name");
        }
        (name == "--vcd" ? options.vcd_path : options.svg_path) = value;
    } else if (name == "--vcd-limit") {
        const ByteSize limit = parse_byte_size(value, name, smallest_vcd_limit, "1 kB");
        options.vcd_limit = limit.bytes;
        options.vcd_limit_text = limit.text;
    } else if (name == "--window") {
        const auto window = parse_time_window(value);
        if (!window) {
            throw Error(std::string("--window wants FROM:TO, times such as 9.5ms or end-100us "
                                    "(units ") +
                        duration_unit_names + "), not \"" + shown_value(value) + "\"");
        }
        // Bounds of one kind can be compared now; "9ms:end" only after the run.
        const TimeBound& from = window->from;
        const TimeBound& to = window->to;
        // This refuses "2ms:1ms" before any simulation is done. Bounds of different kinds pass
        // here.
        if (from.from_end == to.from_end && !from.before(to)) {
            throw Error("--window " + shown_value(value) + " is empty: FROM must come before TO");
        }
        // Stored only after both checks, so a refused value leaves the previous window in place.
        options.window = *window;
    } else if (name == "--pins") {
        options.pins = parse_pins(value);
    } else if (name == "--gdb") {
        options.gdb_port = parse_port(name, value);
    } else if (name == "--web") {
        options.web_port = parse_port(name, value);
    } else {
        return false;
    }
    return true;
}

// Picoseconds are counted in 64 bits, which gives about 18.4 million seconds, the 213 days of the
// message. Testing with the latest possible end covers a run that stops earlier too.
void check_window_fits(const InstrumentOptions& options, Picoseconds latest_end) {
    for (const TimeBound* bound : {&options.window.from, &options.window.to}) {
        if (!bound->fits(latest_end)) {
            throw Error("--window: end+" + format_duration(bound->offset) +
                        " does not fit in simulated time (it counts to " +
                        format_duration(std::numeric_limits<Picoseconds>::max()) +
                        ", about 213 days, and the run may end at " + format_duration(latest_end) +
                        ")");
        }
    }
}

} // namespace k60sim::tools
