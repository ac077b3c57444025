/*
 * Registers Unicorn hooks and I/O mappings whose callbacks all receive the same events object, and
 * translates Unicorn's numbers into the machine's own enums. The block, exception and invalid
 * access hooks go on both engines; the switchable hooks and the chip's spaces go on the main one
 * only. Each switchable hook keeps its state here, so repeating a request neither adds a hook
 * twice nor deletes one twice.
 */
#include "core/engine_bridge.hpp"

#include "text/duration_text.hpp"
#include "text/hex_text.hpp"

#include <string>

namespace k60sim::core {

namespace bridge {

// Unicorn's (QEMU's) numbers for the core exceptions its interrupt hook reports.
EngineException engine_exception(std::uint32_t unicorn_number) {
    switch (unicorn_number) {
    case 2:
        return EngineException::supervisor_call;
    case 3: // a prefetch abort: QEMU's default memory map marks the region Execute-Never
        return EngineException::execute_never_fetch;
    case 7:
        return EngineException::breakpoint;
    case 8:
        return EngineException::exception_exit;
    case 17:
        return EngineException::no_coprocessor;
    case 18:
        return EngineException::invalid_state;
    case 22:
        return EngineException::unaligned;
    case 23:
        return EngineException::divide_by_zero;
    default:
        return EngineException::other;
    }
}

// A write to unmapped memory has no case of its own and comes out of the default as a plain write.
InvalidAccess invalid_access(uc_mem_type type) {
    switch (type) {
    case UC_MEM_WRITE_PROT:
        return InvalidAccess::write_to_read_only;
    case UC_MEM_FETCH_UNMAPPED:
    case UC_MEM_FETCH_PROT:
        return InvalidAccess::fetch;
    case UC_MEM_READ_UNMAPPED:
    case UC_MEM_READ_PROT:
        return InvalidAccess::read;
    default:
        return InvalidAccess::write;
    }
}

} // namespace bridge

// Without an engine the hook goes on the main one. Unicorn always wants somewhere to put the
// handle; a caller that passes none cannot remove the hook later.
void EngineBridge::add(int type, void* callback, std::uint64_t begin, std::uint64_t end,
                       const char* what, uc_hook* handle, uc_engine* engine) {
    uc_hook unused = 0;
    check(uc_hook_add(engine != nullptr ? engine : cpu_.main_engine(),
                      handle != nullptr ? handle : &unused, type, callback, events_, begin, end),
          what);
}

// A begin above the end (1, 0) is Unicorn's way of saying all addresses.
void EngineBridge::add_core_hooks(uc_engine* engine) {
    add(UC_HOOK_BLOCK, block_, 1, 0, "hook every block", nullptr, engine);
    add(UC_HOOK_INTR, interrupt_, 1, 0, "hook core exceptions", nullptr, engine);
    add(UC_HOOK_MEM_INVALID, invalid_, 1, 0, "hook invalid accesses", nullptr, engine);
}

void EngineBridge::use_plain_engine(bool plain) {
    // Must be asked before plain_engine(), which creates the engine: the hooks are added just
    // once, at its creation.
    if (plain && !cpu_.has_plain_engine()) {
        add_core_hooks(cpu_.plain_engine());
    }
    cpu_.use_plain_engine(plain);
}

void EngineBridge::map(const Range& space, uc_cb_mmio_read_t read, uc_cb_mmio_write_t write) {
    chip_spaces_.push_back({space, read, write});
    map(chip_spaces_.back());
}

void EngineBridge::map(const ChipSpace& space) {
    const std::string what = "map the chip's space at " + hex32(space.range.base);
    // Unicorn passes the callbacks an offset from the base, which is why each is instantiated with
    // its own base to add back.
    check(uc_mmio_map(cpu_.main_engine(), space.range.base, space.range.size, space.read, events_,
                      space.write, events_),
          what.c_str());
}

void EngineBridge::set_instruction_hook(bool on) {
    if (on == instruction_hooked_) {
        return;
    }
    if (on) {
        add(UC_HOOK_CODE, instruction_, 1, 0, "hook every instruction", &instruction_hook_);
    } else {
        uc_hook_del(cpu_.main_engine(), instruction_hook_);
    }
    instruction_hooked_ = on;
}

void EngineBridge::switch_hook(std::optional<uc_hook>& hook, bool on, int type, void* callback,
                               std::uint64_t begin, std::uint64_t end, const char* what) {
    if (on && !hook) {
        // The handle is stored only after add() returns, so a throw leaves the hook marked as off.
        uc_hook handle = 0;
        add(type, callback, begin, end, what, &handle);
        hook = handle;
    } else if (!on && hook) {
        uc_hook_del(cpu_.main_engine(), *hook);
        hook.reset();
    }
}

void EngineBridge::set_data_access_hook(bool on) {
    switch_hook(data_access_hook_, on, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, data_access_, 1, 0,
                "hook unaligned accesses");
}

void EngineBridge::set_flash_read_hook(bool on) {
    // Unicorn's end address is inclusive, hence the - 1.
    switch_hook(flash_read_hook_, on, UC_HOOK_MEM_READ, flash_read_, program_flash.base,
                program_flash.end() - 1, "hook flash reads");
}

} // namespace k60sim::core
