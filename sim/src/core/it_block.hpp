// The IT state of Thumb code (ITSTATE, the xPSR's IT/ICI bits) as the
// architecture defines it, and the IT block the core is in.
//
// Unicorn 2.0.1 keeps the IT state inside its translated code and shows none of
// it to the hooks: the xPSR read in a code hook has IT = 0 mid-block, an
// instruction whose condition fails reaches no code hook, and neither a stop nor
// a PC write from the hook of an instruction inside a block takes effect before
// the block ends. What it does honour: the IT bits of an xPSR written before
// uc_emu_start or from the interrupt hook (the next translated block starts with
// them), and a stop or PC write from the hook of an instruction outside a block
// (the IT instruction itself and everything after the block). So the machine
// tracks the block itself, from the IT instruction or from the IT state an
// exception return restores, counting instruction lengths from there.
#pragma once

#include "core/poll_skip.hpp"

#include <cstdint>

namespace k60sim::core {

// xPSR bits [26:25] are ITSTATE[1:0], bits [15:10] ITSTATE[7:2].
constexpr std::uint32_t xpsr_it_bits = 0x0600FC00;

constexpr std::uint32_t it_to_xpsr(std::uint8_t state) {
    return ((state & 0x03u) << 25) | ((state & 0xFCu) << 8);
}

constexpr std::uint8_t it_from_xpsr(std::uint32_t xpsr) {
    return static_cast<std::uint8_t>(((xpsr >> 25) & 0x03u) | ((xpsr >> 8) & 0xFCu));
}

// ITAdvance(): the state of the next instruction of the block (0 after its last).
constexpr std::uint8_t it_advance(std::uint8_t state) {
    return (state & 0x07u) == 0
               ? 0
               : static_cast<std::uint8_t>((state & 0xE0u) | ((state << 1) & 0x1Fu));
}

// The state of an instruction with `state`'s condition as the last of its block:
// the engine runs it under its condition and sees the next one outside any block.
constexpr std::uint8_t it_last_only(std::uint8_t state) {
    return static_cast<std::uint8_t>((state & 0xF0u) | 0x08u);
}

// An IT instruction's first halfword: 0xBFxy with a non-zero mask y.
constexpr bool is_it_instruction(std::uint16_t first) {
    return (first & 0xFF00) == 0xBF00 && (first & 0x000F) != 0;
}

// The IT block the core runs: from the address of one of its instructions with
// that instruction's IT state, the rest of the block lies at the addresses that
// the instructions' lengths give (a block is entered only at its start, or at an
// exception's return address, and only its last instruction may branch).
class ItBlock {
  public:
    // How the block runs: freely (nothing can happen at a boundary inside it,
    // so the engine runs it whole), or one instruction per run of the engine.
    enum class Run { free, walked };

    void start(std::uint32_t address, std::uint8_t state, Run run) {
        first_ = address;
        state_ = state;
        accounted_ = 0;
        run_ = run;
        open_ = state != 0;
    }
    void close() { open_ = false; }
    void walk() { run_ = Run::walked; }
    bool open() const { return open_; }
    bool walked() const { return run_ == Run::walked; }

    // Where `address` lies: the index of its instruction from the start, the
    // block's length for the address after it, or -1 off the block's path.
    template <typename Read>
    int index_of(std::uint32_t address, Read halfword) const {
        if (!open_) {
            return -1;
        }
        std::uint32_t at = first_;
        std::uint8_t state = state_;
        for (int index = 0;; ++index) {
            if (at == address) {
                return index;
            }
            if (state == 0) {
                return -1;
            }
            at += is_wide_instruction(halfword(at)) ? 4u : 2u;
            state = it_advance(state);
        }
    }

    // The IT state of the instruction at `address` (0 outside the block).
    template <typename Read>
    std::uint8_t state_at(std::uint32_t address, Read halfword) const {
        const int index = index_of(address, halfword);
        std::uint8_t state = index < 0 ? 0 : state_;
        for (int i = 0; i < index; ++i) {
            state = it_advance(state);
        }
        return state;
    }

    // The core is about to run the instruction at `address`: the instructions of
    // the block before it that ran without being seen (their condition failed:
    // no code hook), which are counted now. Past the block, it closes.
    template <typename Read>
    unsigned reach(std::uint32_t address, Read halfword) {
        const int index = index_of(address, halfword);
        if (index < 0) {
            open_ = false; // the block's last instruction branched away
            return 0;
        }
        const auto reached = static_cast<unsigned>(index);
        const unsigned unseen = reached > accounted_ ? reached - accounted_ : 0;
        accounted_ = reached + 1;
        if (state_at(address, halfword) == 0) {
            open_ = false;
        }
        return unseen;
    }

    // The address of the `index`th instruction of the block.
    template <typename Read>
    std::uint32_t address_of(unsigned index, Read halfword) const {
        std::uint32_t at = first_;
        for (unsigned i = 0; i < index; ++i) {
            at += is_wide_instruction(halfword(at)) ? 4u : 2u;
        }
        return at;
    }
    unsigned accounted() const { return accounted_; }

  private:
    std::uint32_t first_ = 0;
    std::uint8_t state_ = 0;
    unsigned accounted_ = 0; // instructions from first_ counted so far
    Run run_ = Run::free;
    bool open_ = false;
};

} // namespace k60sim::core
