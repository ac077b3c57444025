/*
 * Runs single functions of a memory image on Unicorn's Cortex-M4, with flash and SRAM as the only
 * mapped memory. The constructor maps and fills both regions once, so what one call writes to SRAM
 * is still there for the next. Each call sets the registers, runs to a fixed return address and
 * takes the result from r0.
 */
#include "bare_engine.hpp"

#include <unicorn/unicorn.h>

#include <array>
#include <stdexcept>
#include <string>

namespace k60sim::bench {

namespace {

constexpr std::uint32_t flash_base = 0x00000000;
constexpr std::uint32_t sram_base = 0x1FFF0000;
// The return address: erased flash at its top, where the engine stops.
constexpr std::uint32_t return_address = 0x0007FFF0;

void check(uc_err result, const char* what) {
    if (result != UC_ERR_OK) {
        throw std::runtime_error(std::string("bare Unicorn: ") + what + ": " + uc_strerror(result));
    }
}

} // namespace

BareEngine::BareEngine(const BareMemory& memory) {
    check(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &engine_),
          "open the ARM engine");
    check(uc_ctl_set_cpu_model(engine_, UC_CPU_ARM_CORTEX_M4), "select the Cortex-M4");
    // Emulated code cannot store to this region, while the host can still fill it through
    // uc_mem_write below.
    check(uc_mem_map(engine_, flash_base, memory.flash.size(), UC_PROT_READ | UC_PROT_EXEC),
          "map the flash");
    check(uc_mem_map(engine_, sram_base, memory.sram.size(), UC_PROT_ALL), "map the SRAM");
    check(uc_mem_write(engine_, flash_base, memory.flash.data(), memory.flash.size()),
          "write the flash");
    check(uc_mem_write(engine_, sram_base, memory.sram.data(), memory.sram.size()),
          "write the SRAM");
}

BareEngine::~BareEngine() {
    uc_close(engine_);
}

std::uint32_t BareEngine::call(std::uint32_t entry, const std::vector<std::uint32_t>& args,
                               std::uint32_t stack) {
    constexpr std::array<int, 4> argument_registers{UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,
                                                    UC_ARM_REG_R3};
    // Arguments travel in r0 to r3 alone; a fifth would be ignored, not placed on the stack.
    for (std::size_t i = 0; i < args.size() && i < argument_registers.size(); ++i) {
        std::uint32_t value = args[i];
        uc_reg_write(engine_, argument_registers[i], &value);
    }
    // Bit 0 marks Thumb state, so the function returns through 0x0007FFF1 and arrives at
    // 0x0007FFF0.
    std::uint32_t lr = return_address | 1;
    uc_reg_write(engine_, UC_ARM_REG_SP, &stack);
    uc_reg_write(engine_, UC_ARM_REG_LR, &lr);
    // The two zeros set no time or instruction limit, so a function that never returns keeps this
    // call from returning.
    check(uc_emu_start(engine_, entry | 1, return_address, 0, 0), "run the function");
    std::uint32_t pc = 0;
    std::uint32_t r0 = 0;
    uc_reg_read(engine_, UC_ARM_REG_PC, &pc);
    uc_reg_read(engine_, UC_ARM_REG_R0, &r0);
    // A run can end without an error at another address, and r0 is a result only after a real
    // return.
    if ((pc & ~1u) != return_address) {
        throw std::runtime_error("bare Unicorn: the function stopped at " + std::to_string(pc) +
                                 " instead of returning");
    }
    return r0;
}

} // namespace k60sim::bench
