// FMC, the flash memory controller.
//   base, size  0x4001F000, a 4 KB slot (registers 0x000-0x00B, 32-bit; the
//               cache arrays at 0x100-0x13F and 0x200-0x27F are named, not
//               modelled)
//   interrupts  none
//   clocks      none; no gate
//   pins        none
//
// Modelled: PFAPR (access protection and the per-master prefetch disables in
// bits 23-16, which the chip's flash-fetch rule watches) and PFB0CR/PFB1CR as
// storage. Not modelled: the caches and prefetch buffers themselves (fetch
// timing does not depend on them) and the cache tag and data arrays
// (TAGVDW0S0-TAGVDW3S3 at 0x100-0x13F, DATAW0S0U-DATAW3S3L at 0x200-0x27F),
// reported as unimplemented by name, once per word and kind of access.
#pragma once

#include "chip/models/block.hpp"

namespace k60sim::models {

class Fmc final : public Block {
  public:
    static constexpr std::uint32_t pfapr = 0x000, pfb0cr = 0x004, pfb1cr = 0x008;
    static constexpr std::uint32_t tag_arrays = 0x100, data_arrays = 0x200;
    // PFAPR bits 23-16: M0PFD..M7PFD, prefetch disabled for bus masters 0 to 7.
    static constexpr Field prefetch_disables{16, 8};

    explicit Fmc(ModelHost& host);

    std::string unmodelled_at(std::uint32_t offset) const override;

    std::uint32_t access_protection() const { return stored(pfapr); }
};

} // namespace k60sim::models
