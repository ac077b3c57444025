/*
 * Converts picosecond counts to text and back. Reading splits the text into a number and a unit
 * suffix, then builds the value in integers, so nothing is rounded and a failure comes back as a
 * fault code with value 0. Three of the writers pick the largest unit that fits the time, two keep
 * a fixed one. The two exact writers and format_time() also stay in integers; the others go
 * through double and may round.
 */
#include "text/duration_text.hpp"

#include "text/plain_text.hpp"

#include <array>
#include <cstdio>
#include <limits>

namespace k60sim {
namespace {

struct DurationUnit {
    std::string_view name;  // as written on the command line and in the log
    std::string_view shown; // in pictures and messages; also read
    Picoseconds picoseconds;
};

// Largest first, the order in which a time picks its unit.
constexpr std::array<DurationUnit, 5> units{{
    {"s", "s", picoseconds_per_second},
    {"ms", "ms", 1'000'000'000},
    {"us", "\xC2\xB5s", 1'000'000}, // µs
    {"ns", "ns", 1'000},
    {"ps", "ps", 1},
}};

// The largest unit in which `time` is at least 1 (ps for 0).
const DurationUnit& unit_of(Picoseconds time) {
    for (const DurationUnit& unit : units) {
        if (time >= unit.picoseconds) {
            return unit;
        }
    }
    return units.back();
}

// True for an empty text as well, so the caller has to check separately that digits are present.
bool digits_only(std::string_view text) {
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// The unit whose name ends the text, the longest such name ("ms" before "s").
const DurationUnit* unit_ending(std::string_view text, std::size_t& length) {
    const DurationUnit* found = nullptr;
    length = 0;
    for (const DurationUnit& unit : units) {
        for (std::string_view name : {unit.name, unit.shown}) {
            // Lengths are in bytes: in "5µs" the "s" matches first with 1, then "µs" replaces it
            // with 3. Because the longest match wins, the result does not depend on the order of
            // the table.
            if (name.size() > length && text.ends_with(name)) {
                found = &unit;
                length = name.size();
            }
        }
    }
    return found;
}

} // namespace

const char* const duration_unit_names = "ps, ns, us or \xC2\xB5s, ms, s";

DurationReading read_duration(std::string_view text, DurationNotation notation) {
    const bool relaxed = notation == DurationNotation::relaxed;
    if (relaxed) {
        text = trim_blanks(text);
    }
    std::size_t unit_length = 0;
    const DurationUnit* unit = unit_ending(text, unit_length);
    if (unit == nullptr) {
        return {0, DurationFault::no_unit};
    }
    std::string_view number = text.substr(0, text.size() - unit_length);
    if (relaxed) {
        number = trim_blanks(number);
    } else if (number.empty() || number.back() < '0' || number.back() > '9') {
        // A unit counts where it follows a digit: "20 ms" and "20xs" have none.
        return {0, DurationFault::no_unit};
    }
    const std::size_t point = number.find('.');
    const std::string_view whole = number.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : number.substr(point + 1);
    const bool has_point = point != std::string_view::npos;
    // A lone point fails in both notations. A second point stays in `fraction`, where
    // digits_only() rejects it.
    const bool complete = relaxed ? !whole.empty() || !fraction.empty()
                                  : !whole.empty() && (!has_point || !fraction.empty());
    if (!complete || !digits_only(whole) || !digits_only(fraction)) {
        return {0, DurationFault::not_a_number};
    }
    constexpr Picoseconds max = std::numeric_limits<Picoseconds>::max();
    Picoseconds total = 0;
    for (char c : whole) {
        const auto digit = static_cast<Picoseconds>(c - '0');
        // Tested before multiplying, so that neither this step nor the later multiplication by the
        // unit can overflow. If the maximum were 255 and the unit 10, the number could reach 25:
        // after 2, the digit 5 passes because (25 - 5) / 10 is 2, and 6 fails because (25 - 6) /
        // 10 is 1.
        if (total > (max / unit->picoseconds - digit) / 10) {
            return {0, DurationFault::too_large};
        }
        total = total * 10 + digit;
    }
    total *= unit->picoseconds;
    // Each fraction digit is worth a tenth of the one before it: "1.5us" has 1'000'000 so far and
    // adds 5 * 100'000.
    Picoseconds scale = unit->picoseconds;
    for (char c : fraction) {
        scale /= 10;
        // Below a picosecond only zeros are accepted: "1.0000ns" reads as 1'000, while the last
        // digit of "0.0001ns" meets scale 0 and fails.
        if (scale == 0 && c != '0') {
            return {0, DurationFault::finer_than_picosecond};
        }
        const Picoseconds part = static_cast<Picoseconds>(c - '0') * scale;
        // Compared by subtraction, since total + part could itself overflow.
        if (part > max - total) {
            return {0, DurationFault::too_large};
        }
        total += part;
    }
    return {total, DurationFault::none};
}

std::optional<Picoseconds> parse_duration(std::string_view text) {
    const DurationReading reading = read_duration(text, DurationNotation::relaxed);
    if (reading.fault != DurationFault::none) {
        return std::nullopt;
    }
    return reading.value;
}

std::string format_duration(Picoseconds time) {
    // Without this case unit_of() would give "0 ps".
    if (time == 0) {
        return "0 s";
    }
    const DurationUnit& unit = unit_of(time);
    std::string text = std::to_string(time / unit.picoseconds);
    Picoseconds rest = time % unit.picoseconds;
    if (rest != 0) {
        text += '.';
        // Stops as soon as nothing is left, so no trailing zeros appear: for 8'680'000 the rest
        // 680'000 gives 6, then 80'000 gives 8, and the text is "8.68".
        for (Picoseconds digit = unit.picoseconds / 10; digit != 0 && rest != 0; digit /= 10) {
            text += static_cast<char>('0' + rest / digit);
            rest %= digit;
        }
    }
    return text + ' ' + std::string(unit.shown);
}

std::string format_duration_approximately(Picoseconds time) {
    if (time == 0) {
        return "0 s";
    }
    const DurationUnit& unit = unit_of(time);
    std::array<char, 32> text{};
    // %g drops trailing zeros, so 20'000'000'000 becomes "20 ms".
    std::snprintf(text.data(), text.size(), "%.4g ",
                  static_cast<double>(time) / static_cast<double>(unit.picoseconds));
    return text.data() + std::string(unit.shown);
}

std::string format_time(Picoseconds time) {
    const DurationUnit& unit = unit_of(time);
    if (unit.picoseconds == 1) {
        return std::to_string(time) + " ps";
    }
    // Multiplying first keeps the decimals that the integer division would lose: 345'678 ps of a
    // microsecond give 345. The remainder is below one second, so the product stays under 10^15.
    const Picoseconds thousandths = (time % unit.picoseconds) * 1000 / unit.picoseconds;
    std::array<char, 48> buffer{};
    std::snprintf(buffer.data(), buffer.size(), "%llu.%03llu %s",
                  static_cast<unsigned long long>(time / unit.picoseconds),
                  static_cast<unsigned long long>(thousandths), std::string(unit.name).c_str());
    return buffer.data();
}

std::string format_milliseconds(Picoseconds time) {
    std::array<char, 48> buffer{};
    std::snprintf(buffer.data(), buffer.size(), "%.3f ms", static_cast<double>(time) / 1e9);
    return buffer.data();
}

std::string format_time_exact(Picoseconds time) {
    std::array<char, 48> buffer{};
    // The padding to six digits keeps leading zeros: 5'000'042 becomes "5.000042 us".
    std::snprintf(buffer.data(), buffer.size(), "%llu.%06llu us",
                  static_cast<unsigned long long>(time / 1'000'000ULL),
                  static_cast<unsigned long long>(time % 1'000'000ULL));
    return buffer.data();
}

} // namespace k60sim
