// Straight-line code without the per-instruction hook. A translated block whose
// instructions change nothing but core registers, flags and memory, and are
// none of those the exception model looks at (hints and IT, MSR/MRS,
// divisions), with at most one load or store besides those of the literal
// pool, cannot change what the run loop watches; if nothing is due, pending or
// watched at any of its instruction boundaries, it may run with only the block
// hook, which counts and times its instructions at once (one core-clock cycle
// each, as always).
//
// Only RAM and flash are mapped in the engine while the code hook is off: a
// load or store that would reach the chip (or nothing) is refused before it
// happens, and since the block has only one such instruction, the machine
// knows which it was. It takes back the count and time of that instruction and
// those after it, maps the chip again, switches the code hook on and runs the
// block on from there: the access then happens as it would have with the hook
// on all along, at its own instruction's time and PC.
//
// The machine switches between two modes: with the code hook (every
// instruction seen) and without it (blocks of such code timed whole). Each
// switch removes every translation, since Unicorn builds the hook calls into
// the translated code, so it switches to the mode without only after a long
// run of such blocks, and back at the first block that is not one, or at which
// something would happen.
#pragma once

#include <array>
#include <cstdint>
#include <unordered_map>

namespace k60sim::core {

// Whether a Thumb instruction may run without the code hook (`second`: the
// second halfword of a 32-bit instruction).
bool runs_without_code_hook(std::uint16_t first, std::uint16_t second);

// Whether a Thumb instruction is a load or store (not of the literal pool)
// that may run without the code hook as long as it reaches RAM or flash: a
// single or multiple load or store that never writes the PC, and that an
// aborted access leaves to be run again from its start (its base register is
// written back only once every access is done).
bool is_restartable_access(std::uint16_t first, std::uint16_t second);

constexpr std::uint32_t no_index = ~0u;

struct BlockShape {
    std::uint32_t instructions = 0;
    std::uint32_t last = 0;     // address of its last instruction
    bool straight_line = false; // it may run without the code hook
    // Its one is_restartable_access instruction, if any: its index, its address
    // and the address of the instruction before it (in the block).
    std::uint32_t access_index = no_index;
    std::uint32_t access_address = 0;
    std::uint32_t before_access = 0;
    // The straight-line block timed whole right after this one the last time
    // (by BlockShapes::key): a loop finds its next block with one compare. A
    // cache beside the shape, so kept even where the shape is read only.
    mutable std::uint64_t next_key = 0;
    mutable const BlockShape* next = nullptr;
};

// The shapes of translated blocks in program flash, by start and size (flash
// changes only when an image is loaded or written: forget() then).
class BlockShapes {
  public:
    // `halfword(address)` reads the code.
    // A block's start and size as one word (never 0: no block is empty).
    static std::uint64_t key(std::uint32_t address, std::uint32_t size) {
        return (std::uint64_t{address} << 32) | size;
    }
    template <typename Read>
    const BlockShape& shape(std::uint32_t address, std::uint32_t size, Read halfword) {
        const std::uint64_t key = BlockShapes::key(address, size);
        // A loop runs the same few blocks: a small table in front of the map.
        Recent& recent = recent_[(address >> 1) % recent_.size()];
        if (recent.shape != nullptr && recent.key == key) {
            return *recent.shape;
        }
        auto found = shapes_.find(key);
        if (found == shapes_.end()) {
            found = shapes_.emplace(key, decode(address, size, halfword)).first;
        }
        recent = {key, &found->second};
        return found->second;
    }
    // The shape if the small table has it, else nullptr (no decoding).
    const BlockShape* recent(std::uint32_t address, std::uint32_t size) const {
        const std::uint64_t key = BlockShapes::key(address, size);
        const Recent& entry = recent_[(address >> 1) % recent_.size()];
        return entry.key == key ? entry.shape : nullptr;
    }
    void forget() {
        shapes_.clear();
        recent_ = {};
    }

  private:
    struct Recent {
        std::uint64_t key = 0;
        const BlockShape* shape = nullptr; // into shapes_, whose nodes stay put
    };

    template <typename Read>
    static BlockShape decode(std::uint32_t address, std::uint32_t size, Read halfword) {
        BlockShape shape;
        shape.straight_line = true;
        std::uint32_t at = 0;
        while (at < size) {
            const std::uint16_t first = halfword(address + at);
            const std::uint16_t second = halfword(address + at + 2);
            const bool plain = runs_without_code_hook(first, second);
            if (!plain && shape.access_index == no_index && is_restartable_access(first, second)) {
                // The one instruction of the block that may reach the chip:
                // where it is is known when its access is refused.
                shape.access_index = shape.instructions;
                shape.access_address = address + at;
                shape.before_access = shape.last;
            } else if (!plain) {
                shape.straight_line = false;
            }
            shape.last = address + at;
            ++shape.instructions;
            at += (first & 0xF800) == 0xE800 || (first & 0xF000) == 0xF000 ? 4 : 2;
        }
        shape.straight_line = shape.straight_line && at == size && shape.instructions > 0;
        return shape;
    }

    std::unordered_map<std::uint64_t, BlockShape> shapes_;
    std::array<Recent, 64> recent_{};
};

} // namespace k60sim::core
