// MPU, the system memory protection unit.
//   base, size  0x4000D000, a 4 KB slot (registers 0x000-0x82F, 32-bit)
//   interrupts  none
//   clocks      none; gate SIM_SCGC7 bit 2
//   pins        none
//
// Modelled as storage with the reset values: CESR (VLD, set at reset; the slave
// port error flags SPERR, write 1 to clear, which never set here; the read-only
// counts of region descriptors, 12, and of slave ports, 5, and the revision),
// EAR0-EAR4 and EDR0-EDR4 (read-only, 0: no error is captured), RGD0-RGD11
// words 0-3 (start and end addresses in 32-byte units, the access rights of the
// bus masters, the process identifier and VLD) and RGDAAC0-11, the alternate
// view of each region's word 2. Region 0 comes out of reset valid over the
// whole 4 GB with every right for the core, and its start and end are fixed. A
// write of word 0, 1 or 2 clears the region's VLD; a write of its RGDAAC does
// not. Not modelled: the checks themselves. Accesses are never compared with
// the regions, so no access is refused; making a region valid is reported as
// unimplemented.
#pragma once

#include "chip/models/block.hpp"

namespace k60sim::models {

class Mpu final : public Block {
  public:
    static constexpr unsigned regions = 12;
    static constexpr unsigned slave_ports = 5;
    static constexpr std::uint32_t cesr = 0x000;
    static constexpr std::uint32_t ear(unsigned port) { return 0x010 + 8 * port; }
    static constexpr std::uint32_t edr(unsigned port) { return 0x014 + 8 * port; }
    static constexpr std::uint32_t word(unsigned region, unsigned n) {
        return 0x400 + 0x10 * region + 4 * n;
    }
    static constexpr std::uint32_t rgdaac(unsigned region) { return 0x800 + 4 * region; }

    static constexpr Field vld = bit(0); // CESR, word 3
    static constexpr Field sperr{27, 5}; // CESR

    explicit Mpu(ModelHost& host);

    void write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) override;
};

} // namespace k60sim::models
