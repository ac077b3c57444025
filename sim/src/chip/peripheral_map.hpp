// The MK60N512VMD100's peripheral blocks that k60sim does not model, on both
// AIPS bridges: each with its base, size, SIM clock gate and, for the blocks
// that firmware configures at start-up or in its drivers, the registers with
// their offsets, widths and reset values from the reference manual. The chip
// maps each one as a models::UnmodelledBlock beside the models.
#pragma once

#include "chip/models/unmodelled_block.hpp"

#include <span>

namespace k60sim {

// In address order; the registers of each block in the order of its map, with
// the channel numbers of repeated layouts filled in ("TCD5_SADDR").
std::span<const models::UnmodelledBlockInfo> unmodelled_blocks();

} // namespace k60sim
