#include "tools/session/instrument_options.hpp"

#include "k60sim/error.hpp"
#include "k60sim/shown_value.hpp"

#include <charconv>
#include <limits>

namespace k60sim::tools {
namespace {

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
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > 65535) {
        throw Error(std::string(option) +
                    " wants a TCP port from 0 to 65535 (0: any free one), not \"" +
                    shown_value(text) + "\"");
    }
    return static_cast<std::uint16_t>(value);
}

struct SizeUnit {
    std::string_view name;
    std::uint64_t bytes;
};

constexpr SizeUnit size_units[] = {
    {"B", 1},
    {"kB", 1'000},
    {"KB", 1'000},
    {"MB", 1'000'000},
    {"GB", 1'000'000'000},
    {"KiB", 1ULL << 10},
    {"MiB", 1ULL << 20},
    {"GiB", 1ULL << 30},
};

// The smallest dump: its header and a few changes.
constexpr std::uint64_t smallest_vcd_limit = 1'000;

// "500MB", "2GiB": a whole number and a unit. Sets the limit and its text.
void parse_vcd_limit(std::string_view text, InstrumentOptions& options) {
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        ++digits;
    }
    const std::string_view unit_text = text.substr(digits);
    const SizeUnit* unit = nullptr;
    for (const SizeUnit& candidate : size_units) {
        if (candidate.name == unit_text) {
            unit = &candidate;
        }
    }
    std::uint64_t count = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + digits, count);
    if (digits == 0 || unit == nullptr || error != std::errc() ||
        count > std::numeric_limits<std::uint64_t>::max() / unit->bytes) {
        throw Error("--vcd-limit wants a size such as 500MB or 2GB (units B, kB, MB, GB, KiB, "
                    "MiB, GiB), not \"" +
                    shown_value(text) + "\"");
    }
    if (count * unit->bytes < smallest_vcd_limit) {
        throw Error("--vcd-limit must be at least 1 kB, not \"" + shown_value(text) + "\"");
    }
    options.vcd_limit = count * unit->bytes;
    options.vcd_limit_text = std::string(text.substr(0, digits)) + " " + std::string(unit_text);
}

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
        parse_vcd_limit(value, options);
    } else if (name == "--window") {
        const auto window = parse_time_window(value);
        if (!window) {
            throw Error("--window wants FROM:TO, times such as 9.5ms or end-100us (units ps, "
                        "ns, us, ms, s), not \"" +
                        shown_value(value) + "\"");
        }
        // Bounds of one kind can be compared now; "9ms:end" only after the run.
        const TimeBound& from = window->from;
        const TimeBound& to = window->to;
        if (from.from_end == to.from_end && !from.before(to)) {
            throw Error("--window " + shown_value(value) + " is empty: FROM must come before TO");
        }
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
