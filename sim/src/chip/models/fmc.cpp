#include "chip/models/fmc.hpp"

#include <array>

namespace k60sim::models {

namespace {

constexpr std::array registers{
    Register{Fmc::pfapr, 4, "PFAPR", 0x00F8003F},
    Register{Fmc::pfb0cr, 4, "PFB0CR", 0x3004001F},
    Register{Fmc::pfb1cr, 4, "PFB1CR", 0x3004001F},
};

// PFBnCR: the wait states (31-28), the way count (18-17) and reserved bits are read-only.
constexpr std::uint32_t pfbcr_writable = 0x0FF800FF;

} // namespace

Fmc::Fmc(ModelHost& host) : Block(host, "FMC", registers) {}

void Fmc::write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) {
    switch (offset) {
    case pfapr:
        store(offset, value, lanes, 0x00FFFFFF);
        break;
    case pfb0cr:
    case pfb1cr:
        store(offset, value, lanes, pfbcr_writable);
        break;
    default:
        store(offset, value, lanes);
        break;
    }
}

std::string Fmc::unmodelled_at(std::uint32_t offset) const {
    if (offset >= 0x100 && offset < 0x300) {
        return "FMC cache tag and data arrays";
    }
    return {};
}

} // namespace k60sim::models
