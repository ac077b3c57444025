// FMC, the flash memory controller (0x4001F000, 32-bit registers).
// Modelled: PFAPR (access protection and the per-master prefetch disables in
// bits 23-16, which the chip's flash-fetch rule watches) and PFB0CR/PFB1CR as
// storage. Not modelled: the caches and prefetch buffers themselves (fetch
// timing does not depend on them) and the cache tag and data arrays at
// 0x100-0x2FF (reported as unimplemented).
#pragma once

#include "chip/models/block.hpp"

namespace k60sim::models {

class Fmc final : public Block {
  public:
    static constexpr std::uint32_t pfapr = 0x000, pfb0cr = 0x004, pfb1cr = 0x008;
    // PFAPR bits 23-16: M0PFD..M7PFD, prefetch disabled for bus masters 0 to 7.
    static constexpr Field prefetch_disables{16, 8};

    explicit Fmc(ModelHost& host);

    void write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) override;
    std::string unmodelled_at(std::uint32_t offset) const override;

    std::uint32_t access_protection() const { return stored(pfapr); }
};

} // namespace k60sim::models
