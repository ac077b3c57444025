// What every peripheral model is made of: its registers, declared once as the
// reference manual lists them (offset, width, name, reset value) with their
// access rules (writable bits, bits a write of 1 or 0 clears, fields stored but
// not modelled), bit fields derived from position and width, and the access
// interface the chip drives. The rules are data, as QEMU's RegisterAccessInfo
// and Renode's field modes: a model's code is left with its behaviour.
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

// A field that the model stores but does not act on. A write that leaves it
// other than `modelled` is reported as unimplemented, with `what` ("9-bit
// frames are not modelled").
struct UnmodelledField {
    std::uint32_t mask;
    std::string_view what;
    std::uint32_t modelled = 0;
};

// How a write changes a register. Bits in `w1c` clear where a 1 is written and
// bits in `w0c` where a 0 is written; `writable` bits take the value written;
// every other bit keeps its value (read-only, or state the model sets). Within
// the written lanes only; the three masks are disjoint. After the write, the
// first of `unmodelled` that the register's value uses is reported.
struct AccessRules {
    std::uint32_t writable = 0xFFFFFFFFu;
    std::uint32_t w1c = 0;
    std::uint32_t w0c = 0;
    std::span<const UnmodelledField> unmodelled{};

    constexpr std::uint32_t after_write(std::uint32_t current, std::uint32_t value,
                                        std::uint32_t lanes) const {
        const std::uint32_t cleared = lanes & ((value & w1c) | (~value & w0c));
        const std::uint32_t replaced = lanes & writable;
        return (current & ~cleared & ~replaced) | (value & replaced);
    }
};

// Writes change nothing: status shown by the model, identification, or data
// that goes elsewhere.
constexpr AccessRules read_only{.writable = 0};

struct Register {
    std::uint32_t offset; // from the block's base address
    unsigned width;       // bytes
    std::string_view name;
    std::uint32_t reset;
    AccessRules rules{};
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
    // A write from the bus: the model's write(), then the report of the first
    // unmodelled field (the register's rules) that the value written leaves in use.
    void bus_write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes);
    // What a write does: by default the register's rules alone (write_by_rules);
    // a model overrides it for registers whose writes have side effects.
    virtual void write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes);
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
    // The stored value as the register's rules change it by a write of `value` over `lanes`.
    void write_by_rules(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes);
    // The same rules for a register whose state the model keeps elsewhere.
    std::uint32_t by_rules(std::uint32_t offset, std::uint32_t current, std::uint32_t value,
                           std::uint32_t lanes) const;

    ModelHost& host_;

  private:
    std::size_t index_of(std::uint32_t offset) const;
    void report_unmodelled_fields(const Register& reg);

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

} // namespace k60sim::models
