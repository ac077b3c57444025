// The debugger's view of memory (Machine::read_memory and write_memory): flash
// and SRAM straight from the core's buffers, chip registers as a debugger reads
// them, no hooks and no protection.
#include "core/machine_impl.hpp"

#include "core/memory_map.hpp"
#include "text/hex_text.hpp"

#include <algorithm>

namespace k60sim {

namespace {

// Spaces where an address means a register. read_memory sends such addresses to the chip model;
// write_memory consults them only to word its refusal.
constexpr core::Range peripheral_space{Chip::peripheral_base, Chip::peripheral_size};
constexpr core::Range system_space{Chip::system_base, Chip::system_size};
constexpr core::Range debug_space{Chip::debug_base, Chip::debug_size};

bool is_chip_space(std::uint32_t address) {
    return peripheral_space.contains(address) || system_space.contains(address) ||
           debug_space.contains(address);
}

} // namespace

// Gathers the bytes piece by piece and looks the address up afresh each time, so one request may
// run from one space into an adjoining one. A gap throws, and what was gathered until then is
// lost.
std::vector<std::uint8_t> Machine::Impl::read_memory(std::uint32_t address, std::size_t length) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(length);
    while (bytes.size() < length) {
        const std::size_t left = length - bytes.size();
        // A request of 7 bytes from a register address ending in 2 becomes accesses of 2, 4 and 1
        // bytes.
        if (is_chip_space(address)) {
            // Registers are read as a debugger reads them: the widest aligned
            // access the request allows.
            const unsigned width = (address % 4 == 0 && left >= 4)   ? 4
                                   : (address % 2 == 0 && left >= 2) ? 2
                                                                     : 1;
            std::uint32_t value = 0;
            if (chip.read(address, width, value) != AccessStatus::ok) {
                throw Error("no chip register of " + std::to_string(8 * width) + " bits at " +
                            hex32(address));
            }
            // Low byte first, as the core stores words: 0x12345678 gives 78 56 34 12.
            for (unsigned i = 0; i < width; ++i) {
                bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
            }
            address += width;
            continue;
        }
        const core::Range* memory = core::program_flash.contains(address) ? &core::program_flash
                                    : core::sram.contains(address)        ? &core::sram
                                                                          : nullptr;
        if (memory == nullptr) {
            throw Error("no memory at " + hex32(address));
        }
        // Stops at the end of this memory; the next pass decides what lies behind it.
        const std::size_t chunk = std::min<std::size_t>(left, memory->end() - address);
        const std::size_t start = bytes.size();
        bytes.resize(start + chunk);
        cpu.read(address, std::span<std::uint8_t>(bytes.data() + start, chunk));
        address += static_cast<std::uint32_t>(chunk);
    }
    return bytes;
}

void Machine::Impl::write_memory(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
    // An empty write succeeds at any address and leaves the cached state below alone.
    if (bytes.empty()) {
        return;
    }
    // The whole range must lie in one memory, so a refused write has changed nothing.
    const bool fits =
        core::program_flash.holds(address, bytes.size()) || core::sram.holds(address, bytes.size());
    if (!fits) {
        throw Error(
            "write of " + std::to_string(bytes.size()) + " bytes at " + hex32(address) +
            ": not inside program flash or SRAM" +
            (is_chip_space(address) ? " (chip registers are set with preset_register)" : ""));
    }
    // The bytes go in first: translations dropped before that could be made again from the old
    // code.
    cpu.write(address, bytes);
    cpu.forget_code(address, static_cast<std::uint32_t>(bytes.size()));
    memory_as_constructed = false;
    // Block shapes may describe the overwritten instructions, and the entered block must not keep
    // pointing at a forgotten one.
    fast.block_shapes.forget();
    fast.entered.shape = nullptr;
}

} // namespace k60sim
