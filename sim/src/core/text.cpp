/*
 * Turns register values and simulated times into text for messages. Each function builds its own
 * string, in most cases through snprintf on a fixed stack buffer, so calls share no state.
 */
#include "core/text.hpp"

#include <array>
#include <cstdio>

namespace k60sim::core {

std::string hex32(std::uint32_t value) {
    return hex_value(value, 4);
}

std::string hex_value(std::uint32_t value, unsigned width_bytes) {
    std::array<char, 16> buffer{};
    // The width is a minimum of two digits per byte: 4 at width 1 gives 0x04, while 0x1234 at
    // width 1 still prints in full.
    std::snprintf(buffer.data(), buffer.size(), "0x%0*X", static_cast<int>(2 * width_bytes), value);
    return buffer.data();
}

std::string format_time(Picoseconds time) {
    struct Unit {
        Picoseconds size;
        const char* name;
    };
    constexpr std::array<Unit, 4> units{{{picoseconds_per_second, "s"},
                                         {1'000'000'000ULL, "ms"},
                                         {1'000'000ULL, "us"},
                                         {1'000ULL, "ns"}}};
    for (const Unit& unit : units) {
        if (time >= unit.size) {
            // Cut off, not rounded, so the number cannot reach the next unit: 999'999'999 ps gives
            // 999.999 us.
            const Picoseconds thousandths = (time % unit.size) * 1000 / unit.size;
            std::array<char, 48> buffer{};
            std::snprintf(buffer.data(), buffer.size(), "%llu.%03llu %s",
                          static_cast<unsigned long long>(time / unit.size),
                          static_cast<unsigned long long>(thousandths), unit.name);
            return buffer.data();
        }
    }
    // Below 1000 ps the count is whole, so it is printed without decimals.
    return std::to_string(time) + " ps";
}

std::string format_time_exact(Picoseconds time) {
    std::array<char, 48> buffer{};
    std::snprintf(buffer.data(), buffer.size(), "%llu.%06llu us",
                  static_cast<unsigned long long>(time / 1'000'000ULL),
                  static_cast<unsigned long long>(time % 1'000'000ULL));
    return buffer.data();
}

} // namespace k60sim::core
