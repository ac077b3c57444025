// Straight-line code without the per-instruction hook. A translated block whose
// instructions change nothing but core registers, flags and memory, and are
// none of those the exception model looks at (hints and IT, MSR/MRS,
// divisions), cannot change what the run loop watches; if nothing is due,
// pending or watched at any of its instruction boundaries, it may run with only
// the block hook, which counts and times its instructions at once (one
// core-clock cycle each, as always).
//
// The block runs on a plain engine of its own (core::Cpu), which has no code
// hook and maps only RAM and flash: a load or store that would reach the chip
// (or nothing) is refused before it happens, with the instructions before it
// done and the registers as they were before it, but the engine's PC still at
// the block's start. The machine tells which of the block's loads and stores
// it was from the refused access (read or write, its address and width) and
// the registers: a block runs this way only if no two of its accesses could be
// taken for each other (told_apart). It takes back the count and time of that
// instruction and those after it, moves the core back to the main engine and
// runs the block on from there: the access then happens as it would have with
// the hook on all along, at its own instruction's time and PC.
//
// The machine switches between the two engines after a short run of such
// blocks with the code hook, and back at the first block that is not one, or
// at which something would happen. Each engine keeps its translations (Unicorn
// builds a hook's calls into them, and removes them all when the hook goes),
// so a switch costs only the move of the registers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>

namespace k60sim::core {

// Whether a Thumb instruction may run without the code hook (`second`: the
// second halfword of a 32-bit instruction).
bool runs_without_code_hook(std::uint16_t first, std::uint16_t second);

constexpr std::uint8_t no_register = 0xFF;

// A load or store (not of the literal pool) that may run without the code hook
// as long as it reaches RAM or flash: a single or multiple load or store that
// never writes the PC, and that an aborted access leaves to be run again from
// its start (its base register is written back only once every access is
// done). What the engine tells of a refused access of it: read or write, the
// address of the element refused (a word of a multiple; for a single that
// crosses into nothing, its first byte there) and the element's width, but 1
// for a store that crosses (the engine then stores it byte by byte).
struct BlockAccess {
    std::uint32_t index = 0;   // in its block
    std::uint32_t address = 0; // of the instruction
    std::uint32_t before = 0;  // of the instruction before it in the block
    bool write = false;
    bool multiple = false;    // LDM, STM, PUSH, POP
    std::uint8_t element = 0; // bytes of one access: 1, 2 or 4
    std::uint8_t base = 0;    // the register the address starts from
    // Register offset: [base + (offset_register << shift)], one element.
    std::uint8_t offset_register = no_register;
    std::uint8_t shift = 0;
    // Otherwise the bytes [base + low, base + high), the base as it is before
    // the instruction (post-indexed: from the base itself).
    std::int32_t low = 0;
    std::int32_t high = 0;
};

// The load or store a Thumb instruction is, if it is one of those.
std::optional<BlockAccess> decode_access(std::uint16_t first, std::uint16_t second);
inline bool is_restartable_access(std::uint16_t first, std::uint16_t second) {
    return decode_access(first, second).has_value();
}

// Whether a refused access of one could never be taken for one of the other,
// whatever the registers: one reads and the other writes, they read elements
// of different widths, or both start from the same register and their bytes
// never meet.
bool told_apart(const BlockAccess& a, const BlockAccess& b);

// A refused access: a read or a write, or a multiple the engine found
// misaligned (which it reports without an address).
struct Refusal {
    enum class Kind { read, write, misaligned } kind = Kind::read;
    std::uint32_t address = 0;
    unsigned width = 0;
};

// The core registers r0 to r14.
using CoreRegisters = std::array<std::uint32_t, 15>;

// Whether `access`, with the registers as they are before it, may be the one
// refused.
bool may_be_refused(const BlockAccess& access, const Refusal& refusal,
                    const CoreRegisters& registers);

constexpr std::size_t max_block_accesses = 8;

struct BlockShape {
    std::uint32_t instructions = 0;
    std::uint32_t last = 0;     // address of its last instruction
    bool straight_line = false; // it may run without the code hook
    // The straight-line block timed whole right after this one the last time
    // (by BlockShapes::key): a loop finds its next block with one compare. A
    // cache beside the shape, so kept even where the shape is read only.
    mutable std::uint64_t next_key = 0;
    mutable const BlockShape* next = nullptr;
    // Its loads and stores that may reach the chip, in order.
    std::uint32_t access_count = 0;
    std::array<BlockAccess, max_block_accesses> accesses{};

    // Whether no two of its accesses could be taken for each other, and at most
    // one is a multiple (a misaligned one is reported without an address).
    bool accesses_told_apart() const;
    // The access refused, with the registers as the refusal left them (those
    // before it), or nullptr if none of them can have been.
    const BlockAccess* refused(const Refusal& refusal, const CoreRegisters& registers) const;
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
        std::uint32_t before = 0;
        while (at < size) {
            const std::uint16_t first = halfword(address + at);
            const std::uint16_t second = halfword(address + at + 2);
            if (!runs_without_code_hook(first, second)) {
                std::optional<BlockAccess> access = decode_access(first, second);
                if (access && shape.access_count < shape.accesses.size()) {
                    access->index = shape.instructions;
                    access->address = address + at;
                    access->before = before;
                    shape.accesses[shape.access_count++] = *access;
                } else {
                    shape.straight_line = false;
                }
            }
            before = address + at;
            shape.last = before;
            ++shape.instructions;
            at += (first & 0xF800) == 0xE800 || (first & 0xF000) == 0xF000 ? 4 : 2;
        }
        shape.straight_line = shape.straight_line && at == size && shape.instructions > 0 &&
                              shape.accesses_told_apart();
        return shape;
    }

    std::unordered_map<std::uint64_t, BlockShape> shapes_;
    std::array<Recent, 64> recent_{};
};

} // namespace k60sim::core
