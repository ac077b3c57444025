/*
 * Measures how fast a bare Unicorn engine repeats a tiny loop of guest code for several ways of
 * mapping the SRAM. Every figure comes from an engine of its own, which is set up, timed over a
 * fixed number of passes and closed. The store and the load loop run under each mapping, and any
 * engine call that is checked and fails throws.
 */
#include "store_path.hpp"

#include "wall_clock.hpp"

#include <unicorn/unicorn.h>

#include <array>
#include <cstring>
#include <stdexcept>

namespace k60sim::bench {

namespace {

constexpr std::uint32_t code_address = 0x00001000;
constexpr std::uint32_t sram_base = 0x1FFF0000;
constexpr std::uint32_t sram_size = 128 * 1024;
// At four instructions a pass, one measurement executes 20 million.
constexpr std::uint32_t passes = 5'000'000;

// loop: str r1, [r0] (or ldr r1, [r0]); adds r1, #1; subs r2, #1; bne loop
constexpr std::array<std::uint16_t, 4> store_loop{0x6001, 0x3101, 0x3A01, 0xD1FB};
// Only the first instruction differs from the store loop, so a gap between the two rates comes
// from the memory access.
constexpr std::array<std::uint16_t, 4> load_loop{0x6801, 0x3101, 0x3A01, 0xD1FB};

enum class Mapping { mem_map, mem_map_ptr, small_pages, mmio };

std::array<std::uint8_t, sram_size> mmio_sram;

std::uint64_t mmio_read(uc_engine*, std::uint64_t offset, unsigned size, void*) {
    // Starts at zero because memcpy fills only `size` bytes of it. `offset` counts from the start
    // of the mapping, so it indexes the array directly.
    std::uint64_t value = 0;
    std::memcpy(&value, mmio_sram.data() + offset, size);
    return value;
}

void mmio_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void*) {
    std::memcpy(mmio_sram.data() + offset, &value, size);
}

void check(uc_err result, const char* what) {
    if (result != UC_ERR_OK) {
        throw std::runtime_error(std::string("store path: ") + what + ": " + uc_strerror(result));
    }
}

double passes_per_second(Mapping mapping, const std::array<std::uint16_t, 4>& loop) {
    uc_engine* engine = nullptr;
    check(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &engine),
          "open the engine");
    // uc_mem_map_ptr makes the engine use this memory itself, so it must outlive the engine. Being
    // static, it also keeps 128 KB off the stack.
    static std::array<std::uint8_t, sram_size> backing;
    check(uc_ctl_set_cpu_model(engine, UC_CPU_ARM_CORTEX_M4), "select the Cortex-M4");
    // The page size, like the CPU model, has to be set before the first mapping, which initialises
    // the engine.
    if (mapping == Mapping::small_pages) {
        check(uc_ctl_set_page_size(engine, 1024), "set 1 KB pages");
    }
    check(uc_mem_map(engine, 0, 512 * 1024, UC_PROT_READ | UC_PROT_EXEC), "map the flash");
    switch (mapping) {
    case Mapping::mem_map_ptr:
        check(uc_mem_map_ptr(engine, sram_base, sram_size, UC_PROT_ALL, backing.data()),
              "map the SRAM");
        break;
    case Mapping::mmio:
        check(uc_mmio_map(engine, sram_base, sram_size, mmio_read, nullptr, mmio_write, nullptr),
              "map the SRAM");
        break;
    default:
        check(uc_mem_map(engine, sram_base, sram_size, UC_PROT_ALL), "map the SRAM");
        break;
    }
    check(uc_mem_write(engine, code_address, loop.data(), sizeof loop), "write the loop");
    // Every pass accesses the same word, 0x100 into the SRAM, while R2 counts down to zero and
    // ends the loop.
    std::uint32_t address = sram_base + 0x100, value = 0, count = passes;
    uc_reg_write(engine, UC_ARM_REG_R0, &address);
    uc_reg_write(engine, UC_ARM_REG_R1, &value);
    uc_reg_write(engine, UC_ARM_REG_R2, &count);
    const WallClock clock;
    // Bit 0 of the start address selects Thumb state. The run ends when the loop falls through to
    // 0x1008, just past its 8 bytes, and the two zeros set neither a timeout nor an instruction
    // limit.
    check(uc_emu_start(engine, code_address | 1, code_address + sizeof loop, 0, 0), "run");
    const double seconds = clock.seconds();
    uc_close(engine);
    return passes / seconds;
}

} // namespace

std::vector<StorePathRate> measure_store_path() {
    std::vector<StorePathRate> rates;
    for (const auto& [mapping, name] : {std::pair{Mapping::mem_map, "uc_mem_map"},
                                        std::pair{Mapping::mem_map_ptr, "uc_mem_map_ptr"},
                                        std::pair{Mapping::small_pages, "uc_mem_map, 1 KB pages"},
                                        std::pair{Mapping::mmio, "uc_mmio_map (callbacks)"}}) {
        rates.push_back(
            {name, passes_per_second(mapping, store_loop), passes_per_second(mapping, load_loop)});
    }
    return rates;
}

} // namespace k60sim::bench
