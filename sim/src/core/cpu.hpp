// The Cortex-M4 core: Unicorn's ARM model in Thumb, M-class mode, with the
// chip's memories mapped. Unicorn has no NVIC, so its own IPSR stays 0 (thread
// mode as far as Unicorn knows) and the machine runs exception entry and return
// itself (core/exceptions.hpp).
#pragma once

#include "k60sim/machine.hpp"

#include <unicorn/unicorn.h>

#include "core/memory_map.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace k60sim::core {

class Cpu {
  public:
    Cpu();
    ~Cpu();
    Cpu(const Cpu&) = delete;
    Cpu& operator=(const Cpu&) = delete;

    uc_engine* engine() const { return engine_; }

    std::uint32_t reg(CoreRegister reg) const;
    // PC keeps Thumb state; XPSR's exception number field is left to the machine.
    void set_reg(CoreRegister reg, std::uint32_t value);
    std::uint32_t pc() const { return reg(CoreRegister::pc); }
    std::uint32_t sp() const { return reg(CoreRegister::sp); }
    bool primask() const { return reg(CoreRegister::primask) != 0; }

    // Direct memory access, as a debugger has it (no hooks, no protection);
    // false where nothing is mapped.
    bool read(std::uint32_t address, std::span<std::uint8_t> out) const;
    bool write(std::uint32_t address, std::span<const std::uint8_t> bytes);
    bool read_word(std::uint32_t address, std::uint32_t& value) const;
    bool write_word(std::uint32_t address, std::uint32_t value);

    // Runs from `pc` until a hook stops the engine or it faults.
    uc_err run(std::uint32_t pc);
    void stop();

    // Forget translated code of [address, address + size) after it was rewritten.
    void forget_code(std::uint32_t address, std::uint32_t size);

  private:
    uc_engine* engine_ = nullptr;
    std::vector<std::uint8_t> flash_ =
        std::vector<std::uint8_t>(program_flash.size, erased_flash_byte);
    std::vector<std::uint8_t> sram_ = std::vector<std::uint8_t>(sram.size, 0);
};

// Throws k60sim::Error naming `what` if `result` is an error.
void check(uc_err result, const char* what);

} // namespace k60sim::core
