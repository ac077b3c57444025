#include "core/cpu.hpp"

#include "core/memory_map.hpp"

#include <string>
#include <vector>

namespace k60sim::core {

void check(uc_err result, const char* what) {
    if (result != UC_ERR_OK) {
        throw Error(std::string("Unicorn: ") + what + ": " + uc_strerror(result));
    }
}

namespace {

int unicorn_id(CoreRegister reg) {
    switch (reg) {
    case CoreRegister::r0:
        return UC_ARM_REG_R0;
    case CoreRegister::r1:
        return UC_ARM_REG_R1;
    case CoreRegister::r2:
        return UC_ARM_REG_R2;
    case CoreRegister::r3:
        return UC_ARM_REG_R3;
    case CoreRegister::r4:
        return UC_ARM_REG_R4;
    case CoreRegister::r5:
        return UC_ARM_REG_R5;
    case CoreRegister::r6:
        return UC_ARM_REG_R6;
    case CoreRegister::r7:
        return UC_ARM_REG_R7;
    case CoreRegister::r8:
        return UC_ARM_REG_R8;
    case CoreRegister::r9:
        return UC_ARM_REG_R9;
    case CoreRegister::r10:
        return UC_ARM_REG_R10;
    case CoreRegister::r11:
        return UC_ARM_REG_R11;
    case CoreRegister::r12:
        return UC_ARM_REG_R12;
    case CoreRegister::sp:
        return UC_ARM_REG_SP;
    case CoreRegister::lr:
        return UC_ARM_REG_LR;
    case CoreRegister::pc:
        return UC_ARM_REG_PC;
    case CoreRegister::xpsr:
        return UC_ARM_REG_XPSR;
    case CoreRegister::primask:
        return UC_ARM_REG_PRIMASK;
    }
    return UC_ARM_REG_INVALID;
}

constexpr std::uint32_t xpsr_exception_number = 0x1FF;

} // namespace

Cpu::Cpu() {
    check(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &engine_),
          "open the ARM engine");
    check(uc_ctl_set_cpu_model(engine_, UC_CPU_ARM_CORTEX_M4), "select the Cortex-M4");
    // The engine works on these buffers directly: the flash starts erased without
    // a copy of half a megabyte.
    check(uc_mem_map_ptr(engine_, program_flash.base, program_flash.size,
                         UC_PROT_READ | UC_PROT_EXEC, flash_.data()),
          "map program flash");
    check(uc_mem_map_ptr(engine_, sram.base, sram.size, UC_PROT_ALL, sram_.data()), "map SRAM");
}

Cpu::~Cpu() {
    uc_close(engine_);
}

std::uint32_t Cpu::reg(CoreRegister reg) const {
    std::uint32_t value = 0;
    uc_reg_read(engine_, unicorn_id(reg), &value);
    return value;
}

void Cpu::set_reg(CoreRegister reg, std::uint32_t value) {
    if (reg == CoreRegister::pc) {
        value |= 1; // an M-profile core only runs Thumb code
    } else if (reg == CoreRegister::xpsr) {
        // A non-zero exception number would put Unicorn's own (NVIC-less)
        // exception return in charge.
        value &= ~xpsr_exception_number;
    }
    uc_reg_write(engine_, unicorn_id(reg), &value);
}

bool Cpu::read(std::uint32_t address, std::span<std::uint8_t> out) const {
    return uc_mem_read(engine_, address, out.data(), out.size()) == UC_ERR_OK;
}

bool Cpu::write(std::uint32_t address, std::span<const std::uint8_t> bytes) {
    return uc_mem_write(engine_, address, bytes.data(), bytes.size()) == UC_ERR_OK;
}

bool Cpu::read_word(std::uint32_t address, std::uint32_t& value) const {
    std::uint8_t bytes[4];
    if (!read(address, bytes)) {
        return false;
    }
    value = static_cast<std::uint32_t>(bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) |
                                       (static_cast<std::uint32_t>(bytes[3]) << 24));
    return true;
}

bool Cpu::write_word(std::uint32_t address, std::uint32_t value) {
    const std::uint8_t bytes[4] = {
        static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
        static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    return write(address, bytes);
}

uc_err Cpu::run(std::uint32_t pc) {
    // No end address: hooks decide when to stop.
    return uc_emu_start(engine_, pc | 1, 0xFFFFFFFF, 0, 0);
}

void Cpu::stop() {
    uc_emu_stop(engine_);
}

void Cpu::forget_code(std::uint32_t address, std::uint32_t size) {
    uc_ctl_remove_cache(engine_, address, std::uint64_t{address} + size);
}

} // namespace k60sim::core
