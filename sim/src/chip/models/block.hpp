// What every peripheral model is made of: its registers, declared once as the
// reference manual lists them (offset, width, name, reset value), bit fields
// derived from position and width, and the access interface the chip drives.
#pragma once

#include "chip/model_host.hpp"
#include "chip/update_port.hpp"
#include "k60sim/types.hpp"
#include "text/hex_text.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace k60sim::models {

struct Register {
    std::uint32_t offset; // from the block's base address
    unsigned width;       // bytes
    std::string_view name;
    std::uint32_t reset;
};

// A bit field of a register; the mask follows from position and width.
struct Field {
    unsigned shift;
    unsigned width;

    constexpr std::uint32_t mask() const {
        return (width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1u)) << shift;
    }
    constexpr std::uint32_t get(std::uint32_t reg) const { return (reg & mask()) >> shift; }
    constexpr std::uint32_t put(std::uint32_t value) const { return (value << shift) & mask(); }
    constexpr std::uint32_t set(std::uint32_t reg, std::uint32_t value) const {
        return (reg & ~mask()) | put(value);
    }
    constexpr bool in(std::uint32_t reg) const { return (reg & mask()) != 0; }
};

constexpr Field bit(unsigned position) {
    return {position, 1};
}

// One peripheral block. The chip hands it accesses of whole registers: `offset`
// is always the offset of one of its registers, and `lanes` says which bytes of
// it a write covers (all of them for a write of the register's width).
class Block {
  public:
    Block(ModelHost& host, std::string name, std::span<const Register> registers);
    virtual ~Block() = default;
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

    // "UART3", "MCG": the prefix of the block's register names.
    const std::string& name() const { return name_; }
    // The register that holds byte `offset`, or nullptr.
    const Register* find(std::uint32_t offset) const;
    // "UART3_D" for the register that holds byte `offset`, or "".
    std::string register_name(std::uint32_t offset) const;

    // Every register to its reset value, and the derived state with them.
    virtual void reset();
    // Plain storage by default; a model overrides it for registers whose reads
    // show live state or have side effects.
    virtual std::uint32_t read(std::uint32_t offset) { return stored(offset); }
    virtual void write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) = 0;
    // Brings time-driven state (transmitters, counters, timers) up to `now`. The
    // chip calls it only once a time the block asked for (host_.request_update_at)
    // has come, so the block asks again for anything still ahead.
    virtual void update(Picoseconds now);
    // The chip's clocks changed at `now`; the model was brought up to `now` first.
    virtual void clocks_changed(Picoseconds now);
    // Sets a register's stored value without the side effects of a write.
    virtual void preset(std::uint32_t offset, std::uint32_t value);
    // A register's stored value, without the side effects of a read.
    std::uint32_t stored_value(std::uint32_t offset) const { return stored(offset); }
    // True when a read of register `offset` has no side effect and its value
    // changes only by a write to the block or by an update at a time the block
    // asked for: a poll of it may skip ahead to the next update (core/poll_skip.hpp).
    // False by default: a register that shows a running counter, or whose read
    // clears something, must stay so.
    virtual bool read_is_steady(std::uint32_t offset) const;
    // Why a poll of register `offset` that reads `value` can never end, or "".
    virtual std::string never_changes(std::uint32_t offset, std::uint32_t value) const;
    // For an offset with no register: the name of the register the chip has
    // there that the model leaves out ("FMC_TAGVDW0S0"), or "" for a plain hole.
    virtual std::string unmodelled_at(std::uint32_t offset) const;

    // The earliest time the block asked to be updated at (`never` if none).
    Picoseconds next_update() const { return port_.next(); }
    // Runs update(now) if a time the block asked for has come; true if it did.
    bool update_if_due(Picoseconds now);

  private:
    UpdatePort port_; // before host_, which is bound to it

  protected:
    // Forgets the update times asked for so far: what they were for stopped or
    // restarted (reset() does this for every block).
    void withdraw_updates() { port_.withdraw(); }

    std::uint32_t& stored(std::uint32_t offset);
    std::uint32_t stored(std::uint32_t offset) const;
    // Plain storage: the written lanes replace the stored bits, within `writable`.
    void store(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes,
               std::uint32_t writable = 0xFFFFFFFFu);

    ModelHost& host_;

  private:
    std::size_t index_of(std::uint32_t offset) const;

    std::string name_;
    std::span<const Register> registers_;
    std::vector<std::uint32_t> values_;
    // For every byte offset up to the last register, the index of the register
    // holding it, or -1: decoding is one lookup.
    std::vector<std::int16_t> register_at_;
};

// The lanes of a write that covers every byte of a register of `width` bytes.
constexpr std::uint32_t all_lanes(unsigned width) {
    return width >= 4 ? 0xFFFFFFFFu : ((1u << (8 * width)) - 1u);
}

// Bits of `reg` that a write-1-to-clear write of `value` over `lanes` leaves set.
constexpr std::uint32_t clear_written_ones(std::uint32_t reg, std::uint32_t value,
                                           std::uint32_t lanes, std::uint32_t w1c_bits) {
    return reg & ~(value & lanes & w1c_bits);
}

} // namespace k60sim::models
