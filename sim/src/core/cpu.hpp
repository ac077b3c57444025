// The Cortex-M4 core: Unicorn's ARM model in Thumb, M-class mode, with the
// chip's memories mapped on buffers of our own (so that the run loop reads an
// instruction's opcode without a call into Unicorn).
//
// Unicorn (QEMU) has no NVIC, but it implements the special registers from its
// own M-profile state: MRS/MSR, CPS, BASEPRI_MAX, the MSP/PSP banking by
// CONTROL.SPSEL and mode, and the privilege of CONTROL.nPRIV. The machine keeps
// that state in sync (IPSR on exception entry and return, CONTROL, the stack
// pointers) instead of emulating those instructions. What Unicorn does with host
// accesses, found by trying:
// - a write of XPSR sets every field, the exception number included; a write of
//   IPSR only that one. Neither is checked for privilege, and a change between
//   thread and handler mode swaps SP between the banked stack pointers as the
//   mode change of the core does;
// - reads and writes of MSP, PSP, PRIMASK, BASEPRI, FAULTMASK and CONTROL go
//   through QEMU's MRS/MSR helpers: in unprivileged thread mode they read 0 and
//   are ignored, so this class makes them in handler mode for a moment;
// - with a non-zero exception number, a branch to an EXC_RETURN value still
//   arrives as the interrupt hook's "exception exit" (8), with the pc at the
//   value less bit 0, as in thread mode.
//
// The SRAM's bit-band alias is mapped here too, over the same buffer: its
// words for SRAM_U (0x22000000-0x221FFFFF) read and write one bit each; the
// rest of the alias region is left unmapped, so an access there is a bus fault
// like any other of nothing.
#pragma once

#include "core/memory_map.hpp"
#include "k60sim/error.hpp"
#include "k60sim/types.hpp"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace k60sim::core {

class Cpu {
  public:
    Cpu();
    ~Cpu();
    Cpu(const Cpu&) = delete;
    Cpu& operator=(const Cpu&) = delete;

    // The engine that runs the core: the main one, or, while straight-line
    // blocks run without the per-instruction hook, a plain one over the same
    // memories that never has that hook. Unicorn builds a hook's calls into
    // its translations and removes them all when the hook goes, so one engine
    // pays for every translation again at each switch; two keep theirs, and a
    // switch moves the registers. Only the main engine maps the chip's
    // spaces: on the plain one, an access there is refused before it happens.
    uc_engine* engine() const { return active_; }
    uc_engine* main_engine() const { return engine_; }
    // Made at the first call.
    uc_engine* plain_engine();
    bool has_plain_engine() const { return plain_ != nullptr; }
    bool plain_engine_active() const { return active_ != engine_; }
    // Moves the core's state to that engine, which runs from now on. Between
    // runs only.
    void use_plain_engine(bool plain);
    // A block of code the engine that runs is about to run: the main engine's
    // in SRAM are forgotten when it takes over again.
    void note_block(std::uint32_t address, std::uint32_t size) {
        if (sram.contains(address) && active_ == engine_) {
            sram_code_start_ = std::min(sram_code_start_, std::uint64_t{address});
            sram_code_end_ = std::max(sram_code_end_, std::uint64_t{address} + size);
        }
    }

    // Any register, the special ones as privileged code sees them.
    std::uint32_t reg(CoreRegister reg) const;
    // PC keeps Thumb state (set_pc sets it as a vector does).
    void set_reg(CoreRegister reg, std::uint32_t value);
    // Several registers in one call into Unicorn (each call costs about as much
    // as a dozen simulated instructions), with the results of reg() and
    // set_reg() one by one in that order; at most max_batch of them (every
    // register once), more is a logic_error.
    static constexpr std::size_t max_batch = 24;
    void regs(std::span<const CoreRegister> which, std::span<std::uint32_t> values) const;
    // What a special register's access needs privilege from: the exception
    // number (handler mode) and CONTROL (nPRIV in thread mode).
    struct Mode {
        unsigned exception_number;
        std::uint32_t control;
    };
    // `now`: the mode before the first write, where the caller has just read it.
    // `then_pc`: last, the PC and EPSR.T as set_pc() writes them, in the same call.
    void set_regs(std::span<const CoreRegister> which, std::span<const std::uint32_t> values,
                  Mode now, std::optional<std::uint32_t> then_pc = std::nullopt);
    void set_regs(std::span<const CoreRegister> which, std::span<const std::uint32_t> values);
    std::uint32_t pc() const { return reg(CoreRegister::pc); }
    std::uint32_t sp() const { return reg(CoreRegister::sp); }
    bool primask() const;
    // EPSR.T: false after a branch or vector with bit 0 clear.
    bool thumb() const { return (reg(CoreRegister::xpsr) & (1u << 24)) != 0; }
    // PC and EPSR.T from an address's bit 0, as an exception vector sets them.
    void set_pc(std::uint32_t address);
    unsigned ipsr() const;
    void set_ipsr(unsigned number);

    // The first halfword of the instruction at `address` (0 outside the memories).
    std::uint16_t halfword(std::uint32_t address) const {
        if (const std::uint32_t at = address - program_flash.base; at < program_flash.size - 1) {
            return static_cast<std::uint16_t>(flash_[at] | flash_[at + 1] << 8);
        }
        if (const std::uint32_t at = address - sram.base; at < sram.size - 1) {
            return static_cast<std::uint16_t>(sram_[at] | sram_[at + 1] << 8);
        }
        return 0;
    }

    // Direct memory access, as a debugger has it (no hooks, no protection);
    // false where nothing is mapped. Reads inside flash or SRAM come straight
    // from the buffers; writes go through Unicorn, which forgets the
    // translated code they overwrite.
    bool read(std::uint32_t address, std::span<std::uint8_t> out) const;
    bool write(std::uint32_t address, std::span<const std::uint8_t> bytes);
    bool read_word(std::uint32_t address, std::uint32_t& value) const;
    // Consecutive words from `address`, each as read_word reads it (one copy
    // when all lie in one buffer); false if any is not in memory.
    bool read_words(std::uint32_t address, std::span<std::uint32_t> values) const;
    bool write_word(std::uint32_t address, std::uint32_t value);

    // Runs from `pc` (in the state EPSR.T gives) until a hook stops the engine,
    // it faults, or a WFI returns from it.
    uc_err run(std::uint32_t pc);
    void stop();

    // Forget translated code of [address, address + size) after it was rewritten.
    void forget_code(std::uint32_t address, std::uint32_t size);

  private:
    static std::uint64_t sram_alias_read(uc_engine*, std::uint64_t offset, unsigned size,
                                         void* user);
    static void sram_alias_write(uc_engine*, std::uint64_t offset, unsigned size,
                                 std::uint64_t value, void* user);
    bool unprivileged_thread() const;
    // The buffer behind [address, address + size), or null outside flash and SRAM.
    const std::uint8_t* buffer(std::uint32_t address, std::size_t size) const;
    std::uint32_t raw(int id) const;
    void set_raw(int id, std::uint32_t value);

    uc_engine* open_engine();

    uc_engine* engine_ = nullptr;
    uc_engine* plain_ = nullptr;
    uc_engine* active_ = nullptr;
    // The main engine's translations in SRAM lie in [start, end).
    std::uint64_t sram_code_start_ = ~std::uint64_t{0};
    std::uint64_t sram_code_end_ = 0;
    // Mapped pages of their own (not the heap's: 640 KB that come and go with
    // each machine would move malloc's thresholds for everything else).
    std::uint8_t* flash_ = nullptr;
    std::uint8_t* sram_ = nullptr;
};

// Throws k60sim::Error naming `what` if `result` is an error.
void check(uc_err result, const char* what);

} // namespace k60sim::core
