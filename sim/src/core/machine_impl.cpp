// The machine's composition and its life outside the run: construction (the
// engine's hooks through the bridge), resets, what the chip asks of it
// (ModelHost), and the effects of a change of the chip's state on the core.
#include "core/machine_impl.hpp"

#include "core/memory_map.hpp"
#include "text/duration_text.hpp"
#include "text/hex_text.hpp"

#include <algorithm>

namespace k60sim {

namespace {

// CCR bits the run loop consults.
constexpr std::uint32_t ccr_unalign_trp = 1u << 3;
constexpr std::uint32_t ccr_div_0_trp = 1u << 4;

} // namespace

Machine::Impl::Impl(const ChipSettings& chip_settings)
    : settings(chip_settings), exceptions(cpu), chip(*this, settings, exceptions.state()),
      board(chip),
      engine(cpu, *this,
             core::ChipSpaces<core::Range{Chip::peripheral_base, Chip::peripheral_size},
                              core::Range{Chip::bit_band_base, Chip::bit_band_size},
                              core::Range{Chip::system_base, Chip::system_size},
                              core::Range{Chip::debug_base, Chip::debug_size}>{}) {
    chip.reset();
    after_chip_change();
    deferred.attention = false;
    deferred.diagnosis.reset();
}

Machine::Impl::~Impl() = default;

void Machine::Impl::require_image() const {
    if (!loaded) {
        throw Error("no image loaded");
    }
}

void Machine::Impl::load(image::Image image, const core::Placement& image_placement) {
    // A new core's flash is erased and its RAM cleared already.
    if (!memory_as_constructed) {
        const std::vector<std::uint8_t> erased(core::program_flash.size, core::erased_flash_byte);
        const std::vector<std::uint8_t> cleared(core::sram.size, 0);
        cpu.write(core::program_flash.base, erased);
        cpu.write(core::sram.base, cleared);
        cpu.forget_code(core::program_flash.base, core::program_flash.size);
        cpu.forget_code(core::sram.base, core::sram.size);
    }
    memory_as_constructed = false;
    fast.block_shapes.forget();
    fast.entered.shape = nullptr;
    core::write_image(cpu, image);
    loaded = std::move(image);
    placement = image_placement;
    symbols = image::SymbolTable(*loaded);
    bus.restart_console();
    reset_all(std::nullopt);
}

void Machine::Impl::reset(ResetCause cause) {
    require_image();
    core::write_image(cpu, *loaded);
    reset_all(cause);
}

// Thread mode, privileged, on the main stack, every mask clear; SP from word 0
// of the boot table, PC and EPSR.T from word 1 (an even entry faults at once).
void Machine::Impl::reset_core() {
    std::uint32_t stack = 0;
    std::uint32_t entry = 0;
    cpu.read_word(placement.boot_table, stack);
    cpu.read_word(placement.boot_table + 4, entry);
    cpu.set_reg(CoreRegister::xpsr, 0x01000000); // thread mode first: CONTROL applies there
    cpu.set_reg(CoreRegister::control, 0);
    cpu.set_reg(CoreRegister::primask, 0);
    cpu.set_reg(CoreRegister::faultmask, 0);
    cpu.set_reg(CoreRegister::basepri, 0);
    cpu.set_reg(CoreRegister::psp, 0);
    cpu.set_reg(CoreRegister::msp, stack & ~3u);
    cpu.set_reg(CoreRegister::lr, 0xFFFFFFFF);
    cpu.set_pc(entry);
    run_state.current_pc = core::no_pc;
    run_state.in_flight = false;
    run_state.sleeping_on_exit = false;
    it.reset();
    run_state.deferred_return.reset();
}

void Machine::Impl::reset_all(std::optional<ResetCause> cause) {
    deferred.reset_cause.reset();
    chip.reset(cause);
    exceptions.reset();
    if (loaded) {
        reset_core();
    }
    bus.forget_polls();
    faults.forget();
    if (!cause || *cause == ResetCause::external_pin) {
        reset_loop.user_reset(); // a load or the reset pin
    }
    after_chip_change();
}

// The chip keeps its blocks' update times; the run only needs to stop for them.
void Machine::Impl::request_update_at(Picoseconds when) {
    run_state.next_event = std::min(run_state.next_event, when);
}

void Machine::Impl::guest_error(std::string_view text) {
    diagnostics.note("guest error: " + std::string(text) + run_state.where());
}

void Machine::Impl::unimplemented(std::string_view text) {
    diagnostics.note("unimplemented: " + std::string(text) + run_state.where());
}

void Machine::Impl::rule_broken(std::string_view text) {
    deferred.diagnose(std::string(text) + run_state.where());
}

void Machine::Impl::chip_reset(ResetCause cause) {
    deferred.reset(cause);
}

void Machine::Impl::set_interrupt_line(unsigned line, bool high) {
    exceptions.state().set_line(line, high);
}

void Machine::Impl::recompute_next_event() {
    run_state.next_event =
        std::min({chip.next_update(), exceptions.next_scheduled(), run_state.limit});
}

// The chip's state changed (a write, an update): its clocks and the prefetch
// rule may have changed, and characters may have gone out.
void Machine::Impl::after_chip_change() {
    refresh_clock();
    traps.flash_forbidden = chip.flash_fetch_forbidden();
    update_traps();
    traps.memory_hooks_switch = chip.flash_fetch_rule_armed() != engine.flash_read_hooked() ||
                                traps.unaligned_trap != engine.data_access_hooked();
    bus.deliver_console();
}

// CCR's DIV_0_TRP and UNALIGN_TRP, which Unicorn does not know: the divide check
// in the code hook, and a memory hook on every data access only while the
// unaligned trap is set (it costs a call per access; the run loop switches it).
void Machine::Impl::update_traps() {
    const std::uint32_t ccr = exceptions.state().registers().ccr;
    traps.divide_trap = (ccr & ccr_div_0_trp) != 0;
    traps.unaligned_trap = (ccr & ccr_unalign_trp) != 0;
}

void Machine::Impl::refresh_clock() {
    const std::uint64_t core_hz = chip.clocks().core_hz;
    if (core_hz == 0) {
        if (!deferred.diagnosis) {
            deferred.diagnose("the core clock is stopped (0 Hz): nothing can run" +
                              run_state.where());
        }
        return;
    }
    clock.set_frequency(core_hz);
}

// While CCR.UNALIGN_TRP is set: every data access, of which the unaligned
// halfwords and words fault.
void Machine::Impl::data_access(std::uint32_t address, unsigned width) {
    if (width > 1 && address % width != 0 && !run_state.stopping) {
        faults.now(faults.at("usage fault: unaligned " + std::to_string(8 * width) +
                                 "-bit access of " + hex32(address),
                             run_state.current_pc, core::fault::unaligned));
    }
}

bool Machine::Impl::invalid_access(core::InvalidAccess access, std::uint32_t address,
                                   unsigned width) {
    if (access != core::InvalidAccess::fetch && !fast.code_hook_on) {
        if (fast.resume_at) {
            return false; // the rest of a store taken back already, byte by byte
        }
        const auto kind = access == core::InvalidAccess::read ? core::Refusal::Kind::read
                                                              : core::Refusal::Kind::write;
        if (take_back_refused_access({kind, address, width})) {
            return false;
        }
    }
    if (access == core::InvalidAccess::fetch && !fast.code_hook_on &&
        !core::program_flash.contains(address) && !core::sram.contains(address)) {
        // Perhaps a fetch from a chip space, which the plain engine does not
        // have: tried again on the main one (no instruction of the block ran).
        fast.resume_at = address;
        fast.code_hook_wanted = true;
        run_state.stop_engine();
        return false;
    }
    settle_owed_cycles();
    faults.invalid_access(access, address, width);
    return false;
}

void Machine::Impl::flash_read(std::uint32_t address) {
    // Only then: the owed cycles of the block at hand may still be taken back.
    if (traps.flash_forbidden && !run_state.stopping && !deferred.diagnosis) {
        settle_owed_cycles();
        deferred.diagnose("flash accessed at " + hex32(address) +
                          " while the flash prefetch is disabled for a divider change" +
                          run_state.where());
    }
}

} // namespace k60sim
