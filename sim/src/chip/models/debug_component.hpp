// What the Cortex-M4's debug and trace blocks on the private peripheral bus
// (ITM, DWT, FPB) share: the CoreSight component registers at the top of each
// 4 KB block (lock access, peripheral and component identification), and a
// report of each unmodelled feature once per run rather than once per access,
// since trace code touches these registers in every loop.
#pragma once

#include "chip/models/block.hpp"

#include <array>
#include <set>
#include <string>

namespace k60sim::models::debug_component {

constexpr std::uint32_t lar = 0xFB0, lsr = 0xFB4;
// LAR's key: a write of anything else locks the block again.
constexpr std::uint32_t unlock_key = 0xC5ACCE55;
// LSR: SLI (bit 0) the lock is implemented, SLK (bit 1) it is locked.
constexpr std::uint32_t lock_implemented = 0x1, locked = 0x2;

// The block's own registers followed by LAR, LSR (reading `lsr_reset`),
// PID4-PID7, PID0-PID3 and CID0-CID3. `part` gives PID0-PID2: the part number
// and the ARM designer code of the Cortex-M4's component; PID4 says one 4 KB
// block, the CIDs a CoreSight component.
template <std::size_t N>
constexpr std::array<Register, N + 14> with_id_registers(const std::array<Register, N>& own,
                                                         std::array<std::uint32_t, 3> part,
                                                         std::uint32_t lsr_reset) {
    // Writes store nothing: a model acts on LAR itself, the rest identify the block.
    const std::array<Register, 14> component{{
        {lar, 4, "LAR", 0, read_only},
        {lsr, 4, "LSR", lsr_reset, read_only},
        {0xFD0, 4, "PID4", 0x04, read_only},
        {0xFD4, 4, "PID5", 0, read_only},
        {0xFD8, 4, "PID6", 0, read_only},
        {0xFDC, 4, "PID7", 0, read_only},
        {0xFE0, 4, "PID0", part[0], read_only},
        {0xFE4, 4, "PID1", part[1], read_only},
        {0xFE8, 4, "PID2", part[2], read_only},
        {0xFEC, 4, "PID3", 0, read_only},
        {0xFF0, 4, "CID0", 0x0D, read_only},
        {0xFF4, 4, "CID1", 0xE0, read_only},
        {0xFF8, 4, "CID2", 0x05, read_only},
        {0xFFC, 4, "CID3", 0xB1, read_only},
    }};
    std::array<Register, N + 14> all{};
    for (std::size_t i = 0; i < N; ++i) {
        all[i] = own[i];
    }
    for (std::size_t i = 0; i < component.size(); ++i) {
        all[N + i] = component[i];
    }
    return all;
}

// Unimplemented features reported so far, by name: each once in a run, resets
// included (a firmware that resets in a loop would repeat them otherwise).
class ReportOnce {
  public:
    void report(ModelHost& host, const std::string& feature, const std::string& text) {
        if (reported_.insert(feature).second) {
            host.unimplemented(text);
        }
    }

  private:
    std::set<std::string> reported_;
};

} // namespace k60sim::models::debug_component
