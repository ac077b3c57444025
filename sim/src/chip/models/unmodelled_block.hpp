// A block of the chip that k60sim does not model (ADC0, DMA, PMC, ...).
//   base, size  its entry in the peripheral map (chip/peripheral_map.cpp)
//   interrupts  none
//   clocks      none; its gate, if it has one, is the map's
//   pins        none
//
// Made from its entry in the peripheral map (chip/peripheral_map.hpp): its
// registers read their reset values, writes are ignored, and the chip reports
// the first read and the first write of each register as unimplemented, by
// name, so that firmware which merely configures the block runs on and a driver
// that polls does not flood the notes. A block whose registers the map does not
// list is named by offset ("ENET register at offset 0x123"), and so are the
// areas of a listed block that the map names as a whole ("CAN0 message
// buffers"). Every read is steady: nothing ever changes a value, so a poll's
// passes may go by at once. It is not diagnosed as stuck: a driver's poll with
// a timeout of its own ends, and the run goes on.
#pragma once

#include "chip/models/block.hpp"
#include "chip/models/sim.hpp"

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace k60sim::models {

// A range of a block that exists on the chip but is named as a whole.
struct RegisterArea {
    std::uint32_t offset;
    std::uint32_t size;
    std::string_view name; // "message buffers"
};

// One block of the peripheral map that k60sim does not model.
struct UnmodelledBlockInfo {
    std::string_view name; // "PMC": the prefix of its register names
    std::uint32_t base;
    std::uint32_t size;
    std::optional<Gate> gate;
    std::span<const Register> registers; // none: every offset is named by itself
    std::span<const RegisterArea> areas;
};

class UnmodelledBlock final : public Block {
  public:
    UnmodelledBlock(ModelHost& host, const UnmodelledBlockInfo& info);

    const UnmodelledBlockInfo& info() const { return info_; }

    // Writes are ignored: the block's registers keep their reset values.
    void write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) override;
    bool read_is_steady(std::uint32_t offset) const override;

    // True when the chip has a register at `offset`: one the map lists, an
    // offset of a named area, or any offset of a block listed without registers.
    bool exists_at(std::uint32_t offset) const;
    // "PMC_REGSC", "CAN0 message buffers at offset 0x084", "ENET register at
    // offset 0x123"; for an offset where exists_at() holds.
    std::string name_at(std::uint32_t offset) const;
    // The `width` bytes from `offset` on, each from the register that holds it
    // (0 where none does).
    std::uint32_t read_bytes(std::uint32_t offset, unsigned width);
    // True the first time a read (or a write) reaches the register at `offset`
    // (for offsets without a listed register: that offset), false after that.
    bool first_access(std::uint32_t offset, bool write);

  private:
    const RegisterArea* area_at(std::uint32_t offset) const;

    const UnmodelledBlockInfo& info_;
    std::set<std::pair<std::uint32_t, bool>> reported_; // (offset, write) seen so far
};

} // namespace k60sim::models
