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
        first_ = next_ = address;
        first_state_ = next_state_ = state;
        reached_ = no_address;
        run_ = run;
        open_ = state != 0;
    }
    void close() { open_ = false; }
    // Whether `address` is the instruction reached last.
    bool reached(std::uint32_t address) const { return open_ && address == reached_; }
    void walk() { run_ = Run::walked; }
    bool open() const { return open_; }
    bool walked() const { return run_ == Run::walked; }

    // The IT state of the instruction at `address` (0 outside the block).
    template <typename Read>
    std::uint8_t state_at(std::uint32_t address, Read halfword) const {
        if (!open_) {
            return 0;
        }
        std::uint32_t at = first_;
        std::uint8_t state = first_state_;
        while (at != address && state != 0) {
            at += length(halfword(at));
            state = it_advance(state);
        }
        return at == address ? state : 0;
    }

    // The core is about to run the instruction at `address`. `unseen(at)` is
    // called for each instruction of the block before it that ran without being
    // seen (its condition failed: no code hook). Past the block, it closes.
    // (A branch back to an instruction already reached leaves the block.)
    template <typename Read, typename Unseen>
    void reach(std::uint32_t address, Read halfword, Unseen unseen) {
        std::uint32_t at = next_;
        std::uint8_t state = next_state_;
        while (at != address) {
            if (state == 0) {
                open_ = false; // the block's last instruction branched away
                return;
            }
            at += length(halfword(at));
            state = it_advance(state);
        }
        for (std::uint32_t passed = next_; passed != address; passed += length(halfword(passed))) {
            unseen(passed);
        }
        if (state == 0) {
            open_ = false;
            return;
        }
        reached_ = address;
        next_ = address + length(halfword(address));
        next_state_ = it_advance(state);
    }

  private:
    static constexpr std::uint32_t no_address = 0xFFFFFFFF;
    static constexpr std::uint32_t length(std::uint16_t first) {
        return is_wide_instruction(first) ? 4u : 2u;
    }

    std::uint32_t first_ = 0;
    std::uint8_t first_state_ = 0;
    std::uint32_t next_ = 0; // the first instruction not reached yet, with its state
    std::uint8_t next_state_ = 0;
    std::uint32_t reached_ = no_address;
    Run run_ = Run::free;
    bool open_ = false;
};

} // namespace k60sim::core
