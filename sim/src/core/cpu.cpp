#include "core/cpu.hpp"

#include "chip/bit_band.hpp"

#include <sys/mman.h>

#include <array>
#include <cstring>
#include <stdexcept>
#include <string>

namespace k60sim::core {

void check(uc_err result, const char* what) {
    if (result != UC_ERR_OK) {
        throw Error(std::string("Unicorn: ") + what + ": " + uc_strerror(result));
    }
}

namespace {

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// CoreRegister grows.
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
    case CoreRegister::msp:
        return UC_ARM_REG_MSP;
    case CoreRegister::psp:
        return UC_ARM_REG_PSP;
    case CoreRegister::control:
        return UC_ARM_REG_CONTROL;
    case CoreRegister::basepri:
        return UC_ARM_REG_BASEPRI;
    case CoreRegister::faultmask:
        return UC_ARM_REG_FAULTMASK;
    }
    // Reached only with a value that is none of the cases above.
    return UC_ARM_REG_INVALID;
}

// Registers that QEMU's MRS/MSR helpers guard by privilege.
bool is_privileged(CoreRegister reg) {
    // SP is not in the list: the stack pointer in use is an ordinary register in every mode, while
    // naming MSP or PSP takes a special register access.
    return reg == CoreRegister::primask || reg == CoreRegister::msp || reg == CoreRegister::psp ||
           reg == CoreRegister::control || reg == CoreRegister::basepri ||
           reg == CoreRegister::faultmask;
}

// A batch's length, checked against its values and the arrays of the batch calls.
std::size_t batch_size(std::size_t registers, std::size_t values) {
    // More values than registers is allowed and the surplus is ignored; fewer would let the batch
    // calls run past the end of the span.
    if (registers > Cpu::max_batch || values < registers) {
        throw std::logic_error("a batch of " + std::to_string(registers) + " registers with " +
                               std::to_string(values) + " values (at most " +
                               std::to_string(Cpu::max_batch) + ")");
    }
    return registers;
}

// Bit 0 of CONTROL takes effect in thread mode only, so it is tested together with an exception
// number of 0.
constexpr std::uint32_t control_npriv = 1u << 0;
constexpr std::uint32_t xpsr_exception_number = 0x1FF;
// Any exception number puts QEMU in handler mode, which is privileged.
constexpr unsigned handler_mode_for_a_moment = 1; // the reset exception: never active otherwise

} // namespace

namespace {

// Anonymous pages start out as zeros, which is the SRAM's initial content. They need no execute
// permission on the host, because Unicorn runs its own translation of the code in them.
std::uint8_t* map_pages(std::size_t size) {
    void* pages = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure with MAP_FAILED, which is not the null pointer.
    if (pages == MAP_FAILED) {
        throw Error("cannot allocate " + std::to_string(size) + " bytes for the memories");
    }
    return static_cast<std::uint8_t*>(pages);
}

} // namespace

Cpu::Cpu() : flash_(map_pages(program_flash.size)), sram_(map_pages(sram.size)) {
    std::memset(flash_, erased_flash_byte, program_flash.size);
    engine_ = open_engine();
    active_ = engine_;
}

uc_engine* Cpu::open_engine() {
    uc_engine* engine = nullptr;
    check(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &engine),
          "open the ARM engine");
    check(uc_ctl_set_cpu_model(engine, UC_CPU_ARM_CORTEX_M4), "select the Cortex-M4");
    check(uc_mem_map_ptr(engine, program_flash.base, program_flash.size,
                         UC_PROT_READ | UC_PROT_EXEC, flash_),
          "map program flash");
    check(uc_mem_map_ptr(engine, sram.base, sram.size, UC_PROT_ALL, sram_), "map SRAM");
    check(uc_mmio_map(engine, sram_bit_band.alias_base, 32 * sram_upper.size, sram_alias_read, this,
                      sram_alias_write, this),
          "map SRAM_U's bit-band alias");
    return engine;
}

uc_engine* Cpu::plain_engine() {
    if (plain_ == nullptr) {
        plain_ = open_engine();
    }
    return plain_;
}

void Cpu::use_plain_engine(bool plain) {
    uc_engine* const next = plain ? plain_engine() : engine_;
    if (next == active_) {
        return;
    }
    // The mode first, so that the stack pointers land in their banks.
    static constexpr std::array<CoreRegister, 20> state = {
        CoreRegister::xpsr,    CoreRegister::control, CoreRegister::msp,       CoreRegister::psp,
        CoreRegister::primask, CoreRegister::basepri, CoreRegister::faultmask, CoreRegister::r0,
        CoreRegister::r1,      CoreRegister::r2,      CoreRegister::r3,        CoreRegister::r4,
        CoreRegister::r5,      CoreRegister::r6,      CoreRegister::r7,        CoreRegister::r8,
        CoreRegister::r9,      CoreRegister::r10,     CoreRegister::r11,       CoreRegister::r12};
    std::array<std::uint32_t, state.size()> values{};
    regs(state, values);
    const std::uint32_t lr = reg(CoreRegister::lr);
    const std::uint32_t pc = reg(CoreRegister::pc) | (thumb() ? 1u : 0u);
    if (next == engine_ && sram_code_end_ > sram_code_start_) {
        // The plain engine's stores may have rewritten code in SRAM that the
        // main engine has translated (each engine notices only its own).
        uc_ctl_remove_cache(engine_, sram_code_start_, sram_code_end_);
    }
    active_ = next;
    set_regs(state, values);
    set_raw(UC_ARM_REG_LR, lr);
    set_pc(pc);
}

// An alias access of any width reaches one bit of one byte of SRAM_U.
std::uint64_t Cpu::sram_alias_read(uc_engine*, std::uint64_t offset, unsigned, void* user) {
    const Cpu& cpu = *static_cast<const Cpu*>(user);
    // Unicorn passes an offset from the start of the alias. Offset 0x24 is word 9, which is bit 1
    // of byte 1 of SRAM_U.
    const auto bit =
        sram_bit_band.bit_of(sram_bit_band.alias_base + static_cast<std::uint32_t>(offset));
    // The index counts from the start of the whole SRAM buffer, not from SRAM_U.
    return (cpu.sram_[bit.byte - sram.base] >> bit.bit) & 1u;
}

void Cpu::sram_alias_write(uc_engine*, std::uint64_t offset, unsigned, std::uint64_t value,
                           void* user) {
    Cpu& cpu = *static_cast<Cpu*>(user);
    const auto bit =
        sram_bit_band.bit_of(sram_bit_band.alias_base + static_cast<std::uint32_t>(offset));
    std::uint8_t& byte = cpu.sram_[bit.byte - sram.base];
    const auto changed =
        static_cast<std::uint8_t>(with_bit(byte, bit.bit, static_cast<std::uint32_t>(value)));
    // Setting a bit that is already set leaves the byte alone, and then the translated code can
    // stay.
    if (changed != byte) {
        byte = changed;
        // Code in SRAM changed behind the core's back: no stale translation of it runs.
        cpu.forget_code(bit.byte, 1);
    }
}

Cpu::~Cpu() {
    if (plain_ != nullptr) {
        uc_close(plain_);
    }
    uc_close(engine_);
    munmap(flash_, program_flash.size);
    munmap(sram_, sram.size);
}

std::uint32_t Cpu::raw(int id) const {
    std::uint32_t value = 0;
    uc_reg_read(active_, id, &value);
    return value;
}

void Cpu::set_raw(int id, std::uint32_t value) {
    uc_reg_write(active_, id, &value);
}

unsigned Cpu::ipsr() const {
    return raw(UC_ARM_REG_IPSR) & xpsr_exception_number;
}

// Going from 0 to another number or back changes the mode and swaps the banked stack pointer, so a
// caller that does it for one access must restore the old number.
void Cpu::set_ipsr(unsigned number) {
    set_raw(UC_ARM_REG_IPSR, number & xpsr_exception_number);
}

// Both registers are read raw, because reg() calls this function for CONTROL and would recurse.
// Handler mode is privileged whatever nPRIV says, hence the second test.
bool Cpu::unprivileged_thread() const {
    return (raw(UC_ARM_REG_CONTROL) & control_npriv) != 0 && ipsr() == 0;
}

bool Cpu::primask() const {
    // Read as 0 only where unprivileged code cannot see it: then ask again.
    return raw(UC_ARM_REG_PRIMASK) != 0 || (unprivileged_thread() && reg(CoreRegister::primask));
}

std::uint32_t Cpu::reg(CoreRegister reg) const {
    if (is_privileged(reg) && unprivileged_thread()) {
        // The cast is tolerable because the mode is put back before returning. The old exception
        // number was 0, as unprivileged_thread() has just found, so 0 is the right value to
        // restore.
        auto& self = const_cast<Cpu&>(*this);
        self.set_ipsr(handler_mode_for_a_moment);
        const std::uint32_t value = raw(unicorn_id(reg));
        self.set_ipsr(0);
        return value;
    }
    return raw(unicorn_id(reg));
}

void Cpu::set_reg(CoreRegister reg, std::uint32_t value) {
    // An even address is made odd here, 0x1000 becoming 0x1001, since Unicorn would otherwise
    // clear the Thumb state. set_pc passes bit 0 on as it is.
    if (reg == CoreRegister::pc) {
        value |= 1; // an M-profile core only runs Thumb code
    }
    if (is_privileged(reg) && unprivileged_thread()) {
        set_ipsr(handler_mode_for_a_moment);
        set_raw(unicorn_id(reg), value);
        // CONTROL.nPRIV may have changed: thread mode again either way.
        set_ipsr(0);
        return;
    }
    set_raw(unicorn_id(reg), value);
}

void Cpu::regs(std::span<const CoreRegister> which, std::span<std::uint32_t> values) const {
    // IPSR and CONTROL come along: they tell whether the privileged registers
    // read as 0, to be asked again in handler mode.
    constexpr std::size_t mode_registers = 2;
    const std::size_t count = batch_size(which.size(), values.size());
    int ids[max_batch + mode_registers] = {UC_ARM_REG_IPSR, UC_ARM_REG_CONTROL};
    std::uint32_t raw_values[max_batch + mode_registers] = {};
    void* pointers[max_batch + mode_registers];
    for (std::size_t i = 0; i < count + mode_registers; ++i) {
        if (i >= mode_registers) {
            ids[i] = unicorn_id(which[i - mode_registers]);
        }
        pointers[i] = &raw_values[i];
    }
    uc_reg_read_batch(active_, ids, pointers, static_cast<int>(count + mode_registers));
    const bool unprivileged =
        (raw_values[1] & control_npriv) != 0 && (raw_values[0] & xpsr_exception_number) == 0;
    for (std::size_t i = 0; i < count; ++i) {
        values[i] = unprivileged && is_privileged(which[i]) ? reg(which[i])
                                                            : raw_values[i + mode_registers];
    }
}

void Cpu::set_regs(std::span<const CoreRegister> which, std::span<const std::uint32_t> values) {
    std::uint32_t mode[2] = {};
    // The low nine bits of xPSR are the exception number, so these two registers describe the
    // whole mode. A caller that already knows it saves this read by using the other overload.
    regs(std::array{CoreRegister::xpsr, CoreRegister::control}, mode);
    set_regs(which, values, Mode{mode[0] & xpsr_exception_number, mode[1]});
}

void Cpu::set_regs(std::span<const CoreRegister> which, std::span<const std::uint32_t> values,
                   Mode now, std::optional<std::uint32_t> then_pc) {
    const std::size_t count = batch_size(which.size(), values.size());
    // Follow the mode through the writes: one batch while no privileged
    // register meets unprivileged thread mode. A write of CONTROL may change
    // nPRIV, which is taken as unprivileged from there on.
    unsigned exception_number = now.exception_number & xpsr_exception_number;
    bool npriv = (now.control & control_npriv) != 0;
    int ids[max_batch + 1];
    std::uint32_t raw_values[max_batch + 1];
    const void* pointers[max_batch + 1];
    for (std::size_t i = 0; i < count; ++i) {
        if (is_privileged(which[i]) && npriv && exception_number == 0) {
            for (std::size_t j = 0; j < count; ++j) {
                set_reg(which[j], values[j]);
            }
            if (then_pc) {
                set_pc(*then_pc);
            }
            return;
        }
        if (which[i] == CoreRegister::xpsr) {
            exception_number = values[i] & xpsr_exception_number;
        } else if (which[i] == CoreRegister::control) {
            npriv = true;
        }
        ids[i] = unicorn_id(which[i]);
        raw_values[i] = which[i] == CoreRegister::pc ? values[i] | 1 : values[i];
        pointers[i] = &raw_values[i];
    }
    std::size_t written = count;
    if (then_pc) {
        // Unicorn takes the Thumb state from bit 0 of a PC write.
        ids[written] = UC_ARM_REG_PC;
        raw_values[written] = *then_pc;
        pointers[written] = &raw_values[written];
        ++written;
    }
    uc_reg_write_batch(active_, ids, const_cast<void* const*>(pointers), static_cast<int>(written));
}

void Cpu::set_pc(std::uint32_t address) {
    // Unicorn takes the Thumb state from bit 0 of a PC write.
    set_raw(UC_ARM_REG_PC, address);
}

const std::uint8_t* Cpu::buffer(std::uint32_t address, std::size_t size) const {
    if (program_flash.holds(address, size)) {
        return flash_ + (address - program_flash.base);
    }
    if (sram.holds(address, size)) {
        return sram_ + (address - sram.base);
    }
    return nullptr;
}

bool Cpu::read(std::uint32_t address, std::span<std::uint8_t> out) const {
    if (const std::uint8_t* bytes = buffer(address, out.size())) {
        std::memcpy(out.data(), bytes, out.size());
        return true;
    }
    // What neither buffer holds is left to Unicorn, for example the bit-band alias, whose reads
    // arrive in sram_alias_read.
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
    // Little-endian: the bytes 78 56 34 12 give 0x12345678. The top byte is cast first because it
    // would otherwise be shifted as a signed int, into the sign bit from 0x80 up. On failure
    // `value` keeps its old content.
    value = static_cast<std::uint32_t>(bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) |
                                       (static_cast<std::uint32_t>(bytes[3]) << 24));
    return true;
}

bool Cpu::read_words(std::uint32_t address, std::span<std::uint32_t> values) const {
    if (const std::uint8_t* bytes = buffer(address, 4 * values.size())) {
        for (std::uint32_t& value : values) {
            value = static_cast<std::uint32_t>(bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) |
                                               (static_cast<std::uint32_t>(bytes[3]) << 24));
            bytes += 4;
        }
        return true;
    }
    for (std::uint32_t& value : values) {
        if (!read_word(address, value)) {
            return false;
        }
        address += 4;
    }
    return true;
}

bool Cpu::write_word(std::uint32_t address, std::uint32_t value) {
    const std::uint8_t bytes[4] = {
        static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
        static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    return write(address, bytes);
}

uc_err Cpu::run(std::uint32_t pc) {
    // No end address: hooks decide when to stop. Bit 0 of the start address is
    // the state Unicorn starts in: EPSR.T, which an even vector clears.
    return uc_emu_start(active_, (pc & ~1u) | (thumb() ? 1u : 0u), 0xFFFFFFFF, 0, 0);
}

void Cpu::stop() {
    uc_emu_stop(active_);
}

void Cpu::forget_code(std::uint32_t address, std::uint32_t size) {
    uc_ctl_remove_cache(engine_, address, std::uint64_t{address} + size);
    if (plain_ != nullptr) {
        uc_ctl_remove_cache(plain_, address, std::uint64_t{address} + size);
    }
}

} // namespace k60sim::core
