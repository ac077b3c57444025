#include "chip/models/fmc.hpp"

#include <array>

namespace k60sim::models {

namespace {

// PFBnCR: the wait states (31-28), the way count (18-17) and reserved bits are read-only.
constexpr AccessRules pfbcr_rules{.writable = 0x0FF800FF};

constexpr std::array registers{
    Register{Fmc::pfapr, 4, "PFAPR", 0x00F8003F, {.writable = 0x00FFFFFF}},
    Register{Fmc::pfb0cr, 4, "PFB0CR", 0x3004001F, pfbcr_rules},
    Register{Fmc::pfb1cr, 4, "PFB1CR", 0x3004001F, pfbcr_rules},
};

} // namespace

Fmc::Fmc(ModelHost& host) : Block(host, "FMC", registers) {}

// The cache's 4 ways of 4 sets: a tag word per way and set from 0x100, two data
// words (upper, lower) per way and set from 0x200.
std::string Fmc::unmodelled_at(std::uint32_t offset) const {
    const auto way_and_set = [](std::uint32_t way, std::uint32_t set) {
        return "W" + std::to_string(way) + "S" + std::to_string(set);
    };
    if (offset >= tag_arrays && offset < tag_arrays + 0x40) {
        const std::uint32_t at = offset - tag_arrays;
        return "FMC_TAGVD" + way_and_set(at / 0x10, at % 0x10 / 4);
    }
    if (offset >= data_arrays && offset < data_arrays + 0x80) {
        const std::uint32_t at = offset - data_arrays;
        return "FMC_DATA" + way_and_set(at / 0x20, at % 0x20 / 8) + (at % 8 < 4 ? "U" : "L");
    }
    return {};
}

} // namespace k60sim::models
