/*
 * Divides the clock generator's output into the four system clocks and words a message for each
 * one that is too fast. divide_clocks() computes the rates; clock_limit_breaches() takes them with
 * the same register value, which it uses only to quote the divider, so its two arguments must
 * belong together.
 */
#include "chip/clock_tree.hpp"

#include "chip/models/sim.hpp"

#include <cstdio>

namespace k60sim {

namespace {

struct Limit {
    const char* clock;
    // A pointer to member lets one loop check every clock in the table.
    std::uint64_t Clocks::*rate;
    std::uint64_t max_hz;
    models::Field divider;
    const char* divider_name;
};

constexpr Limit limits[] = {
    {"core", &Clocks::core_hz, 100'000'000, models::Sim::outdiv1, "OUTDIV1"},
    {"bus", &Clocks::bus_hz, 50'000'000, models::Sim::outdiv2, "OUTDIV2"},
    {"FlexBus", &Clocks::flexbus_hz, 50'000'000, models::Sim::outdiv3, "OUTDIV3"},
    {"flash", &Clocks::flash_hz, 25'000'000, models::Sim::outdiv4, "OUTDIV4"},
};

} // namespace

Clocks divide_clocks(std::uint64_t mcgout_hz, std::uint32_t clkdiv1) {
    Clocks clocks;
    clocks.mcgout_hz = mcgout_hz;
    // Each field holds the divisor minus one: 3 turns 100 MHz into 25 MHz. Integer division drops
    // any fraction of a hertz.
    clocks.core_hz = mcgout_hz / (models::Sim::outdiv1.get(clkdiv1) + 1);
    clocks.bus_hz = mcgout_hz / (models::Sim::outdiv2.get(clkdiv1) + 1);
    clocks.flexbus_hz = mcgout_hz / (models::Sim::outdiv3.get(clkdiv1) + 1);
    clocks.flash_hz = mcgout_hz / (models::Sim::outdiv4.get(clkdiv1) + 1);
    return clocks;
}

std::vector<std::string> clock_limit_breaches(const Clocks& clocks, std::uint32_t clkdiv1) {
    std::vector<std::string> breaches;
    for (const Limit& limit : limits) {
        const std::uint64_t rate = clocks.*limit.rate;
        // A clock exactly at its limit passes.
        if (rate > limit.max_hz) {
            breaches.push_back("clock limit: " + std::string(limit.clock) + " clock " +
                               megahertz(rate) + " is above its " + megahertz(limit.max_hz) +
                               " limit (MCGOUTCLK " + megahertz(clocks.mcgout_hz) +
                               ", SIM_CLKDIV1 " + limit.divider_name + " = " +
                               std::to_string(limit.divider.get(clkdiv1)) + ")");
        }
    }
    return breaches;
}

std::string megahertz(std::uint64_t hz) {
    // Fits the longest text of a 64-bit rate: 14 digits, the point, six decimals and the unit, 25
    // characters.
    char text[32];
    if (hz % 1'000'000 == 0) {
        std::snprintf(text, sizeof text, "%llu MHz",
                      static_cast<unsigned long long>(hz / 1'000'000));
    } else {
        std::snprintf(text, sizeof text, "%.6f MHz", static_cast<double>(hz) / 1e6);
    }
    return text;
}

} // namespace k60sim
