// The chip's bus: which block answers an address, and how an access of any
// width reaches its registers.
//
// Decoding: a table of the 4 KB pages of the peripheral space, of the SCS page
// and of the debug space lists the blocks in each, so that an access looks at
// one or two blocks, not at all of them. An address in the peripheral or debug
// space outside every block is unmapped (the machine raises a bus fault); the
// SCS page's addresses that no block holds (the core's MPU, the reserved
// words) read 0, ignore writes and are reported as unimplemented. An offset
// inside a block with no register there reads 0, ignores writes and is
// reported as a guest error. The bit-band alias 0x42000000-0x43FFFFFF maps
// each bit of the peripheral space to a word; an access there is one of the
// register that holds the bit, of the alias access's width (a write reads,
// modifies and writes it back).
//
// Widths: each block's registers have one width. An access of another width
// is carried out as the chip's bus does it and reported as a guest error: a
// narrower one reaches its byte lanes of the register (a narrower write changes
// only those bytes), a wider one the consecutive registers it covers. A
// mapping may take narrower accesses without a report (the system control
// space's byte and halfword registers, the ITM's stimulus ports). A misaligned
// access is a bus fault.
//
// Clock gates: an access to a block whose SIM gate is off is a bus fault,
// reported as a guest error naming the gate.
//
// Unmodelled blocks (chip/peripheral_map.hpp) are mapped like the models: their
// registers read their reset values, ignore writes and are reported as
// unimplemented, by name, at the first read and the first write of each.
#pragma once

#include "chip/model_host.hpp"
#include "chip/models/block.hpp"
#include "chip/models/sim.hpp"
#include "chip/models/unmodelled_block.hpp"

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace k60sim {

enum class AccessStatus {
    ok,
    unmapped,  // no register at that address: the machine raises a bus fault
    bus_fault, // a block whose clock gate is off, or a width the block rejects
};

// A write that reached a block: the first register it covers and the value
// that register held before, the offset and width of the access in the block,
// and when.
struct BlockWrite {
    std::uint32_t register_offset;
    std::uint32_t before;
    std::uint32_t offset;
    unsigned width;
    Picoseconds now;
};

// A block at its addresses.
struct Mapping {
    std::uint32_t base;
    std::uint32_t size;
    models::Block* block;
    std::optional<models::Gate> gate;
    bool narrow_access = false; // narrower accesses are normal here, not worth a report
    // What a write of the block changes beyond it (clocks, pins, the flash
    // fetch rule), declared where the block is mapped.
    std::function<void(const BlockWrite&)> after_write = {};
    models::UnmodelledBlock* unmodelled = nullptr; // the block, when it is one of these
};

class Bus {
  public:
    // Address ranges the bus decodes; the machine maps these as I/O.
    static constexpr std::uint32_t peripheral_base = 0x40000000;
    static constexpr std::uint32_t peripheral_size = 0x00100000;
    static constexpr std::uint32_t system_base = 0xE000E000; // SCS page: NVIC, SCB, SysTick
    static constexpr std::uint32_t system_size = 0x00001000;
    // The private peripheral bus's debug and trace blocks: ITM, DWT, FPB and a
    // reserved page.
    static constexpr std::uint32_t debug_base = 0xE0000000;
    static constexpr std::uint32_t debug_size = 0x00004000;

    // `gates` tells which blocks' clocks are on; `bring_up_to_date` runs
    // before an access reaches a model, so that it sees its time-driven state
    // as of now.
    Bus(ModelHost& host, const models::Sim& gates, std::function<void()> bring_up_to_date);

    // A block that overlaps another is a mistake of the map, not of the
    // firmware: std::logic_error.
    void map(Mapping mapping);

    AccessStatus read(std::uint32_t address, unsigned width, std::uint32_t& value);
    AccessStatus write(std::uint32_t address, unsigned width, std::uint32_t value);
    // A register's stored value set without side effects; false where no model's
    // register is.
    bool preset(std::uint32_t address, unsigned width, std::uint32_t value);

    std::string register_name(std::uint32_t address) const;
    bool read_is_steady(std::uint32_t address, unsigned width) const;
    std::string never_changes(std::uint32_t address, std::uint32_t value) const;

  private:
    struct Target {
        const Mapping* mapping = nullptr;
        std::uint32_t offset = 0;
    };

    Target decode(std::uint32_t address) const;
    AccessStatus admit(const Target& target, std::uint32_t address, unsigned width,
                       bool write) const;
    AccessStatus outside_the_models(std::uint32_t address, unsigned width, bool write);
    void report_hole(const models::Block& block, std::uint32_t address, std::uint32_t offset,
                     unsigned width, bool write);
    void report_width(const models::Register& reg, const models::Block& block, unsigned width,
                      bool write);
    std::uint32_t access_unmodelled(models::UnmodelledBlock& block, std::uint32_t address,
                                    std::uint32_t offset, unsigned width, bool write);

    ModelHost& host_;
    const models::Sim& gates_;
    std::function<void()> bring_up_to_date_;
    std::deque<Mapping> mappings_; // a deque: the pages point into it
    std::vector<std::vector<const Mapping*>> pages_;
    // The (address, write) pairs of holes already reported as unimplemented.
    std::set<std::pair<std::uint32_t, bool>> reported_;
};

} // namespace k60sim
