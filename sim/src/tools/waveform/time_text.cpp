#include "tools/waveform/time_text.hpp"

#include "k60sim/error.hpp"

#include <array>
#include <cctype>
#include <cstdio>
#include <limits>

namespace k60sim::tools {
namespace {

struct Unit {
    std::string_view name;
    Picoseconds picoseconds;
};

constexpr std::array<Unit, 6> units{{
    {"ps", 1},
    {"ns", 1'000},
    {"us", 1'000'000},
    {"\xC2\xB5s", 1'000'000}, // µs
    {"ms", 1'000'000'000},
    {"s", picoseconds_per_second},
}};

std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())) != 0) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())) != 0) {
        text.remove_suffix(1);
    }
    return text;
}

bool multiply_checked(Picoseconds a, Picoseconds b, Picoseconds& result) {
    if (a != 0 && b > std::numeric_limits<Picoseconds>::max() / a) {
        return false;
    }
    result = a * b;
    return true;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

std::optional<TimeBound> parse_bound(std::string_view text) {
    text = trim(text);
    TimeBound bound;
    if (text.size() >= 3 && equals_ignoring_case(text.substr(0, 3), "end")) {
        bound.from_end = true;
        text = trim(text.substr(3));
        if (text.empty()) {
            return bound;
        }
        if (text.front() != '+' && text.front() != '-') {
            return std::nullopt;
        }
        bound.negative = text.front() == '-';
        text.remove_prefix(1);
    }
    const auto offset = parse_duration(text);
    if (!offset) {
        return std::nullopt;
    }
    bound.offset = *offset;
    return bound;
}

// Units for showing times, largest first.
constexpr std::array<Unit, 5> display_units{{
    {"s", picoseconds_per_second},
    {"ms", 1'000'000'000},
    {"\xC2\xB5s", 1'000'000},
    {"ns", 1'000},
    {"ps", 1},
}};

// The largest unit in which `time` is at least 1.
const Unit& display_unit(Picoseconds time) {
    for (const Unit& unit : display_units) {
        if (time >= unit.picoseconds) {
            return unit;
        }
    }
    return display_units.back();
}

} // namespace

std::optional<Picoseconds> parse_duration(std::string_view text) {
    text = trim(text);
    Picoseconds mantissa = 0;
    Picoseconds scale = 1; // 10 to the number of fraction digits
    bool any_digit = false;
    bool in_fraction = false;
    std::size_t i = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.' && !in_fraction) {
            in_fraction = true;
            continue;
        }
        if (c < '0' || c > '9') {
            break;
        }
        any_digit = true;
        if (!multiply_checked(mantissa, 10, mantissa) ||
            mantissa > std::numeric_limits<Picoseconds>::max() - Picoseconds(c - '0')) {
            return std::nullopt;
        }
        mantissa += Picoseconds(c - '0');
        if (in_fraction && !multiply_checked(scale, 10, scale)) {
            return std::nullopt;
        }
    }
    if (!any_digit) {
        return std::nullopt;
    }
    const std::string_view unit_text = trim(text.substr(i));
    for (const Unit& unit : units) {
        if (unit_text != unit.name) {
            continue;
        }
        Picoseconds product = 0;
        if (!multiply_checked(mantissa, unit.picoseconds, product) || product % scale != 0) {
            return std::nullopt;
        }
        return product / scale;
    }
    return std::nullopt;
}

std::string format_duration(Picoseconds time) {
    if (time == 0) {
        return "0 s";
    }
    for (const Unit& unit : display_units) {
        if (time < unit.picoseconds) {
            continue;
        }
        std::string text = std::to_string(time / unit.picoseconds);
        Picoseconds rest = time % unit.picoseconds;
        if (rest != 0) {
            std::string fraction;
            for (Picoseconds digit = unit.picoseconds / 10; digit != 0 && rest != 0; digit /= 10) {
                fraction += static_cast<char>('0' + rest / digit);
                rest %= digit;
            }
            text += '.' + fraction;
        }
        return text + ' ' + std::string(unit.name);
    }
    return std::to_string(time) + " ps";
}

std::string format_duration_approximately(Picoseconds time) {
    if (time == 0) {
        return "0 s";
    }
    const Unit& unit = display_unit(time);
    char text[32];
    std::snprintf(text, sizeof text, "%.4g ",
                  static_cast<double>(time) / static_cast<double>(unit.picoseconds));
    return text + std::string(unit.name);
}

std::string describe_window(Picoseconds from, Picoseconds to) {
    const Picoseconds length = to > from ? to - from : 0;
    Picoseconds resolution = 1;
    while (resolution * 100 <= length) {
        resolution *= 10;
    }
    const Picoseconds start = (from + resolution / 2) / resolution * resolution;
    return format_duration(length) + " from " + format_duration(start);
}

bool TimeBound::fits(Picoseconds end) const {
    return !from_end || negative || offset <= std::numeric_limits<Picoseconds>::max() - end;
}

Picoseconds TimeBound::resolve(Picoseconds end) const {
    if (!from_end) {
        return offset;
    }
    if (negative) {
        return offset > end ? 0 : end - offset;
    }
    if (!fits(end)) {
        throw Error("the run ended at " + format_duration(end) + ": end+" +
                    format_duration(offset) + " does not fit in simulated time");
    }
    return end + offset;
}

bool TimeBound::before(const TimeBound& other) const {
    if (negative != other.negative) {
        return negative && (offset != 0 || other.offset != 0); // END-a before END+b
    }
    return negative ? offset > other.offset : offset < other.offset;
}

std::optional<TimeWindow> parse_time_window(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    const auto from = parse_bound(text.substr(0, colon));
    const auto to = parse_bound(text.substr(colon + 1));
    if (!from || !to) {
        return std::nullopt;
    }
    return TimeWindow{*from, *to};
}

} // namespace k60sim::tools
