// Running the core: the run loop and the hooks that Unicorn calls while it
// executes (see machine_impl.hpp for the scheme).
#include "chip/update_schedule.hpp"
#include "core/machine_impl.hpp"
#include "core/memory_map.hpp"
#include "k60sim/console_uart.hpp"
#include "text/duration_text.hpp"
#include "text/hex_text.hpp"

#include <algorithm>
#include <array>

namespace k60sim {

namespace {

// Unicorn's (QEMU's) numbers for the core exceptions its interrupt hook reports.
constexpr std::uint32_t unicorn_svc = 2;
constexpr std::uint32_t unicorn_prefetch_abort = 3; // a fetch from an Execute-Never region
constexpr std::uint32_t unicorn_breakpoint = 7;
constexpr std::uint32_t unicorn_exception_exit = 8;
constexpr std::uint32_t unicorn_no_coprocessor = 17;
constexpr std::uint32_t unicorn_invalid_state = 18;
constexpr std::uint32_t unicorn_unaligned = 22;
constexpr std::uint32_t unicorn_divide_by_zero = 23;

// The hint instructions by their first halfword: 16-bit YIELD, WFE, WFI, SEV
// (0xBFx0 with x 1-4), or the first half of a 32-bit hint (0xF3AF 0x800x).
constexpr std::uint16_t hint_yield = 0xBF10;
constexpr std::uint16_t hint_wfe = 0xBF20;
constexpr std::uint16_t hint_wfi = 0xBF30;
constexpr std::uint16_t hint_sev = 0xBF40;
constexpr std::uint16_t hint32_first = 0xF3AF;
constexpr std::uint16_t hint32_second = 0x8000; // | 1 YIELD, 2 WFE, 3 WFI, 4 SEV
// SDIV (0xFB9n) and UDIV (0xFBBn), n = Rn; the second halfword 0xF0dm.
constexpr std::uint16_t divide_mask = 0xFFD0;
constexpr std::uint16_t divide_first = 0xFB90;

// CCR bits the run loop consults.
constexpr std::uint32_t ccr_unalign_trp = 1u << 3;
constexpr std::uint32_t ccr_div_0_trp = 1u << 4;
// SCR.SLEEPONEXIT.
constexpr std::uint32_t scr_sleeponexit = 1u << 1;

// MSR BASEPRI / BASEPRI_MAX, Rn: 0xF38n 0x8811 / 0x8812.
constexpr std::uint16_t msr_first = 0xF380;
constexpr std::uint16_t msr_basepri = 0x8811;
constexpr std::uint16_t msr_basepri_max = 0x8812;

// The high bytes of the first halfwords the code hook looks at more closely:
// hints and IT (0xBF), MSR and the 32-bit hints (0xF3), SDIV and UDIV (0xFB).
// One table lookup per instruction keeps everything else on the fast path.
constexpr std::array<bool, 256> closer_look = [] {
    std::array<bool, 256> table{};
    table[0xBF] = table[0xF3] = table[0xFB] = true;
    return table;
}();

const char* exception_name(unsigned number) {
    switch (number) {
    case core::exception_hard_fault:
        return "hard fault";
    case core::exception_mem_manage:
        return "memory management fault";
    case core::exception_bus_fault:
        return "bus fault";
    case core::exception_usage_fault:
        return "usage fault";
    default:
        return "exception";
    }
}

// Hard fault entries at one pc, with its handler returning to it each time and
// nothing else executed, before the run stops as a fault loop.
constexpr unsigned fault_loop_repeats = 10;

constexpr std::uint16_t thumb_branch_to_itself = 0xE7FE;         // b .
constexpr std::uint16_t thumb2_branch_to_itself_first = 0xF7FF;  // b.w . (first halfword)
constexpr std::uint16_t thumb2_branch_to_itself_second = 0xBFFE; // b.w . (second halfword)

std::string access_words(unsigned width, const char* what) {
    return std::to_string(8 * width) + "-bit " + what;
}

// The core's bus accesses the chip's registers only in bytes, halfwords and words.
bool is_register_width(unsigned width) {
    return width == 1 || width == 2 || width == 4;
}

// The message of an access the chip refuses: the register by name where there is
// one, and why when there is nothing at the address.
std::string register_bus_fault(const char* what, unsigned width, std::uint32_t address,
                               const std::string& register_name, AccessStatus status) {
    return "bus fault on " + access_words(width, what) + " of " +
           (register_name.empty() ? "" : register_name + " ") + "(" + hex32(address) + ")" +
           (status == AccessStatus::unmapped ? ": no register there" : "");
}

} // namespace

RunResult Machine::Impl::run(Mode run_mode, Picoseconds until) {
    require_image();
    mode = run_mode;
    limit = until;
    stop.reset();
    run_start_pc = cpu.pc();
    executed_at_run_start = executed;
    stepped_into_exception = false;
    resets_in_run = 0;
    recompute_next_event();
    // A debugger sees every instruction.
    if (!code_hook_on && (mode == Mode::step || !breakpoints.empty() || !straight_line_blocks)) {
        switch_code_hook(true);
    }
    while (!stop) {
        if (attention && !handle_deferred()) {
            continue;
        }
        if (code_hook_wanted) {
            switch_code_hook(*code_hook_wanted);
        }
        stopping = false;
        cycle_budget = 0;
        if (it.walk_from) {
            run_it_instruction(*it.walk_from);
        }
        const uc_err result = prepare_walked_instruction() ? cpu.run(cpu.pc()) : UC_ERR_OK;
        it.walked_pc = ItBlockRun::no_pc;
        settle_owed_cycles();
        if (in_flight) {
            clock.tick();
            in_flight = false;
        }
        if (deferred_return) {
            const std::uint32_t exc_return = *deferred_return;
            deferred_return.reset();
            if (!stop) {
                exception_return(exc_return);
            }
        }
        if (pending_fault) {
            const Fault fault = *pending_fault;
            pending_fault.reset();
            if (!stop) {
                raise_fault(fault);
            }
            continue;
        }
        if (stop) {
            break;
        }
        if (result == UC_ERR_INSN_INVALID && !cpu.thumb()) {
            // EPSR.T clear (an even vector or branch target): no instruction runs.
            raise_fault(fault_at("usage fault: invalid state (EPSR.T clear) at " + hex32(cpu.pc()),
                                 cpu.pc(), core::fault::invalid_state));
        } else if (result == UC_ERR_INSN_INVALID) {
            raise_fault(
                fault_at("usage fault: undefined or invalid instruction at " + hex32(cpu.pc()),
                         cpu.pc(), core::fault::undefined_instruction));
        } else if (result != UC_ERR_OK) {
            stop_run(StopReason::fault,
                     std::string("the core stopped: ") + uc_strerror(result) + where(cpu.pc()));
        }
    }
    stopping = false;
    if (stop->reason == StopReason::exited || stop->reason == StopReason::fault) {
        finish_console();
    }
    deliver_console();
    trace.flush();
    return *stop;
}

// The firmware can go no further: what it wrote to the console's data register
// still leaves, as the chip's UART would go on sending it.
void Machine::Impl::finish_console() {
    const auto [sent, stuck] = chip.finish_uart_transmission(console_uart);
    const auto bytes = [](std::size_t count) {
        return std::to_string(count) + (count == 1 ? " byte" : " bytes");
    };
    if (sent != 0) {
        note("UART3 sends the " + bytes(sent) +
             " left in its transmit buffer after the end of the run (until " +
             format_time(chip.uart_chars(console_uart).back().end) + ")");
    }
    if (stuck != 0) {
        note(bytes(stuck) + " written to UART3_D never leave: its transmitter is off (TE = 0)");
    }
}

void Machine::Impl::recompute_next_event() {
    next_event = std::min({chip.next_update(), exceptions.next_scheduled(), limit});
}

void Machine::Impl::stop_run(StopReason reason, std::string message) {
    if (!stop) {
        stop = RunResult{reason, std::move(message)};
    }
    stopping = true;
    cpu.stop();
}

void Machine::Impl::diagnose(const std::string& message) {
    note(message);
    stop_run(StopReason::diagnosis, message);
}

// Before every instruction. Straight-line code, with nothing due, pending or
// watched, only counts and times the instruction here; everything else goes
// through on_instruction.
void Machine::Impl::code_hook(uc_engine*, std::uint64_t address, std::uint32_t, void* user) {
    Impl& m = *static_cast<Impl*>(user);
    const auto pc = static_cast<std::uint32_t>(address);
    if (m.stopping) {
        return;
    }
    if (pc == m.it.walked_pc) {
        m.it.walked_pc = ItBlockRun::no_pc; // counted by the run loop, which walks an IT block
        return;
    }
    if (m.in_flight) {
        m.clock.tick();
        m.in_flight = false;
    }
    if (m.mode == Mode::step || m.attention || m.clock.now() >= m.next_event ||
        pc == m.current_pc || m.flash_forbidden || m.watching_progress || !m.breakpoints.empty() ||
        m.basepri_written || m.sleeping_on_exit || m.exceptions.state().pending_choice() != 0 ||
        m.code_hook_wanted || m.it.block.open() || closer_look[m.cpu.halfword(pc) >> 8]) {
        m.on_instruction(pc);
        return;
    }
    m.current_pc = pc;
    m.in_flight = true;
    ++m.executed;
    m.passes.executed(pc);
}

void Machine::Impl::on_instruction(std::uint32_t address) {
    if (stopping) {
        return;
    }
    if (!it.loop_boundary) {
        it.walked_pc = ItBlockRun::no_pc;
    }
    if (in_flight) {
        clock.tick();
        in_flight = false;
    }
    if (it.block.open() && !reach_in_it_block(address)) {
        return;
    }
    if (mode == Mode::step && (executed != executed_at_run_start || stepped_into_exception)) {
        current_pc = address;
        stop_run(StopReason::time_limit, {});
        return;
    }
    if (code_hook_wanted) {
        // The run loop switches the code hook off; this instruction runs after.
        stopping = true;
        cpu.stop();
        return;
    }
    if (basepri_written) {
        // The instruction before wrote BASEPRI: QEMU keeps all 8 bits, the
        // chip implements the top 4 (and BASEPRI_MAX compared whole values,
        // which gives the same order).
        // A value of those bits alone (the usual case) stays as it is.
        basepri_written = false;
        std::uint32_t basepri = 0;
        cpu.regs(std::array{CoreRegister::basepri}, std::span(&basepri, 1));
        if ((basepri & ~std::uint32_t{core::implemented_priority_bits}) != 0) {
            cpu.set_reg(CoreRegister::basepri, basepri & core::implemented_priority_bits);
        }
    }
    if (attention && !handle_deferred()) {
        return;
    }
    if (clock.now() >= next_event && !handle_time()) {
        return;
    }
    if (sleeping_on_exit) {
        if (!sleep_until_woken(false)) {
            return;
        }
        sleeping_on_exit = false;
    }
    if (exceptions.state().pending_choice() != 0) {
        if (const unsigned number = exceptions.preempting()) {
            take_exception(number, address);
            stepped_into_exception = true;
            return;
        }
    }
    if (!breakpoints.empty() && breakpoints.count(address) != 0 &&
        (address != run_start_pc || executed != executed_at_run_start)) {
        current_pc = address;
        stop_run(StopReason::breakpoint, {});
        return;
    }
    const std::uint16_t opcode = cpu.halfword(address);
    if (closer_look[opcode >> 8] && !handle_special_instruction(address, opcode)) {
        return;
    }
    // A single step runs the idle loop's branch like any instruction.
    if (mode != Mode::step && address == current_pc && branches_to_itself(address) &&
        !handle_idle()) {
        return;
    }
    if (flash_forbidden && core::program_flash.contains(address)) {
        current_pc = address;
        diagnose("flash accessed at " + hex32(address) +
                 " while the flash prefetch is disabled for a divider change" + where(address));
        return;
    }
    if (watching_progress && address != fault_pc) {
        watching_progress = false;
        fault_repeats = 0;
    }
    current_pc = address;
    in_flight = true;
    ++executed;
    passes.executed(address);
}

// Work that a callback inside an instruction left for the boundary after it.
// False if the instruction at hand must not run.
bool Machine::Impl::handle_deferred() {
    attention = false;
    if (deferred_diagnosis) {
        const std::string message = *deferred_diagnosis;
        deferred_diagnosis.reset();
        // A reset that came with the diagnosis (a broken watchdog rule) still
        // happens: first thing when the run goes on.
        attention = deferred_reset.has_value();
        diagnose(message);
        return false;
    }
    if (deferred_reset) {
        const ResetCause cause = *deferred_reset;
        deferred_reset.reset();
        reset_all(cause);
        note_self_reset(cause);
        return false;
    }
    return true;
}

// A firmware that resets the chip at every boot would boot thousands of times
// per millisecond, or once per watchdog timeout, until the limit: that many
// resets in a row with nothing sent on the console in between are a reset
// loop, diagnosed as one.
void Machine::Impl::note_self_reset(ResetCause cause) {
    const char* by = cause == ResetCause::software   ? "a system reset request (SYSRESETREQ)"
                     : cause == ResetCause::watchdog ? "the watchdog"
                                                     : "a reset";
    ++resets_in_run;
    last_reset_by = by;
    const std::size_t console_now = chip.console_bytes().size();
    if (console_now != console_at_last_reset) {
        silent_resets = 0;
        console_at_last_reset = console_now;
    }
    if (++silent_resets < reset_loop_resets || deferred_diagnosis) {
        return;
    }
    silent_resets = 0;
    // At the next boundary, the new boot's first instruction: the reset wrote
    // the pc, which would cancel a stop of the engine now.
    deferred_diagnosis = "reset loop: the chip reset itself " + std::to_string(reset_loop_resets) +
                         " times in a row with nothing sent on the console in between, the last "
                         "by " +
                         by + where();
    attention = true;
}

// Simulated time reached a chip update, an injected exception or the end of the run.
bool Machine::Impl::handle_time() {
    const Picoseconds time = clock.now();
    if (time >= limit) {
        // A firmware that sends something at every boot and resets again is
        // no reset loop by the rule above, but its resets are why it never idles.
        stop_run(StopReason::time_limit,
                 mode == Mode::for_time || resets_in_run == 0
                     ? std::string()
                     : "the chip reset itself " + std::to_string(resets_in_run) +
                           " times in this run, the last by " + last_reset_by);
        return false;
    }
    if (chip.next_update() <= time) {
        chip.update(time);
        after_chip_change();
    }
    exceptions.release_due(time);
    recompute_next_event();
    return !attention || handle_deferred();
}

// The core branches to itself. Nothing it does can change anything, so time
// may jump to the next event; with none before the end of the run, the run
// ends (idle, or the time limit of run_for).
bool Machine::Impl::handle_idle() {
    return wait_for_next_event();
}

// Time jumps to the next event (a chip update, an injection, a line); false if
// there is none before the end of the run, which then ends. A core is idle only
// if nothing can ever wake or reset it: while something is still to come after
// the end (the watchdog's timeout, a scheduled line, injection, press or input,
// an armed timer interrupt), the run ends at its limit and says what the core
// waits for. A core that waits inside a fault handler has not recovered from
// the fault: that run ends as a fault.
bool Machine::Impl::wait_for_next_event() {
    const Picoseconds next = std::min(chip.next_update(), exceptions.next_scheduled());
    if (next < limit) {
        clock.jump_to(next);
        return true;
    }
    std::string awaited = chip.awaited_event();
    if (awaited.empty() && exceptions.next_scheduled() != k60sim::never) {
        awaited = "an injected exception or a scheduled interrupt line";
    }
    if (const std::string fault = active_fault(); mode != Mode::for_time && !fault.empty()) {
        const std::string message = "the core waits in " + fault + where();
        note(message);
        stop_run(StopReason::fault, message);
        return false;
    }
    if (mode == Mode::for_time || !awaited.empty()) {
        clock.jump_to(limit);
        stop_run(StopReason::time_limit,
                 mode == Mode::for_time ? std::string() : "the core waits for " + awaited);
    } else {
        stop_run(StopReason::idle, {});
    }
    return false;
}

std::string Machine::Impl::active_fault() const {
    const unsigned fault = exceptions.active_fault_handler();
    if (fault == 0) {
        return {};
    }
    return std::string("the ") + exception_name(fault) + " handler" +
           (last_fault.empty() ? std::string() : " after " + last_fault);
}

// WFI sleeps until an exception would be taken, or would be but for PRIMASK;
// WFE until the event register is set or an exception would be taken (it
// consumes the event). Asleep, time jumps from event to event; with none left
// the run ends (nothing can ever wake the core: idle). False then.
bool Machine::Impl::sleep_until_woken(bool for_event) {
    for (;;) {
        if (for_event ? exceptions.state().take_event() || exceptions.preempting() != 0
                      : exceptions.waking() != 0) {
            return true;
        }
        if (!wait_for_next_event() || !handle_time()) {
            return false;
        }
    }
}

// An instruction the code hook must see about to run: a hint, an MSR of
// BASEPRI, a divide while DIV_0_TRP is set. False if it must not run: the run
// ended while the core slept, a fault, or a WFE or YIELD that the hook carried
// out itself (Unicorn stops at them).
bool Machine::Impl::handle_special_instruction(std::uint32_t address, std::uint16_t opcode) {
    std::uint16_t hint = opcode;
    unsigned size = 2;
    if ((opcode & 0xFF00) != 0xBF00) {
        const std::uint16_t second = cpu.halfword(address + 2);
        if ((opcode & divide_mask) == divide_first) {
            const auto rm = static_cast<CoreRegister>(second & 0xF);
            if (divide_trap && (second & 0xF0F0) == 0xF0F0 && cpu.reg(rm) == 0) {
                current_pc = address;
                fault_now(fault_at("usage fault: division by zero at " + hex32(address), address,
                                   core::fault::divide_by_zero));
                return false;
            }
            return true;
        }
        if ((opcode & 0xFFF0) == msr_first &&
            (second == msr_basepri || second == msr_basepri_max)) {
            basepri_written = true;
            return true;
        }
        if (opcode != hint32_first || (second & 0xFFF0) != hint32_second) {
            return true;
        }
        hint = static_cast<std::uint16_t>(0xBF00 | (second & 0xF) << 4);
        size = 4;
    }
    switch (hint) {
    case hint_sev:
        exceptions.state().set_event();
        return true; // Unicorn runs it as a NOP
    case hint_wfi:
        // Unicorn runs WFI as a NOP that ends uc_emu_start; the run loop goes on.
        return sleep_until_woken(false);
    case hint_wfe:
    case hint_yield:
        if (hint == hint_wfe && !sleep_until_woken(true)) {
            return false;
        }
        current_pc = address;
        in_flight = true;
        ++executed;
        cpu.set_reg(CoreRegister::pc, address + size);
        return false;
    default:
        return !core::is_it_instruction(opcode) || start_it_block(address, opcode);
    }
}

// An IT instruction about to run. Its block runs freely when nothing can
// happen at a boundary inside it; else the engine stops before the IT
// instruction (outside the block, a stop from its code hook takes effect) and
// the run loop walks the block.
bool Machine::Impl::start_it_block(std::uint32_t address, std::uint16_t opcode) {
    const auto state = static_cast<std::uint8_t>(opcode & 0xFF);
    if (it_block_may_run_free(address + 2, state) ||
        (flash_forbidden && core::program_flash.contains(address))) {
        // (A flash fetch in the wrong moment ends the run at once: nothing to walk.)
        it.block.start(address + 2, state, core::ItBlock::Run::free);
        return true;
    }
    it.walk_from = address;
    stopping = true;
    cpu.stop();
    return false;
}

// What on_instruction looks at, for each boundary inside the block at once:
// none of it may be due. Chip accesses inside a free block are the one thing
// not foreseen (their effects wait for the block's end: docs/models.md).
bool Machine::Impl::it_block_may_run_free(std::uint32_t first, std::uint8_t state) const {
    if (mode == Mode::step || !breakpoints.empty() || attention || watching_progress ||
        sleeping_on_exit || basepri_written || code_hook_wanted || unaligned_trap) {
        return false;
    }
    std::uint32_t at = first;
    std::uint64_t instructions = 0;
    for (; state != 0; state = core::it_advance(state), ++instructions) {
        const std::uint16_t opcode = cpu.halfword(at);
        const unsigned high = opcode >> 8;
        // Hints, MSR and the system instructions, a division under DIV_0_TRP:
        // the code hook must see them one by one.
        if (high == 0xBF || high == 0xF3 ||
            (divide_trap && (opcode & divide_mask) == divide_first)) {
            return false;
        }
        at += core::is_wide_instruction(opcode) ? 4u : 2u;
    }
    // The boundaries inside the block come 1 to `instructions` cycles from now.
    return clock.latest_after(instructions) < next_event || clock.after(instructions) < next_event;
}

// The code hook of an instruction while an IT block is open. Counts the
// instructions before it whose condition failed (no code hook ran for them;
// each took its cycle). True if on_instruction goes on with the boundary's
// work: past the block, or the run loop's own boundary of a walked instruction.
bool Machine::Impl::reach_in_it_block(std::uint32_t address) {
    if (it.loop_boundary && it.block.reached(address)) {
        return true; // the code hook that stopped the engine here reached it
    }
    it.block.reach(
        address, [this](std::uint32_t at) { return cpu.halfword(at); },
        [this](std::uint32_t at) {
            clock.tick();
            ++executed;
            passes.executed(at);
        });
    if (!it.block.open() || it.loop_boundary) {
        return true;
    }
    if (it.block.walked()) {
        // The engine ran the one before as a block's last: this one it sees
        // outside any block, and a stop here takes effect. The run loop goes on.
        stopping = true;
        cpu.stop();
        return false;
    }
    current_pc = address;
    in_flight = true;
    ++executed;
    passes.executed(address);
    return false;
}

// The run loop's side of a walked block: the IT instruction, which changes
// nothing but the IT state the walk keeps.
void Machine::Impl::run_it_instruction(std::uint32_t address) {
    it.walk_from.reset();
    current_pc = address;
    in_flight = true;
    ++executed;
    passes.executed(address);
    it.block.start(address + 2, static_cast<std::uint8_t>(cpu.halfword(address) & 0xFF),
                   core::ItBlock::Run::walked);
    cpu.set_reg(CoreRegister::pc, address + 2);
}

// Before a run of the engine at an instruction inside an IT block: its
// boundary's work here (an exception taken here stacks its IT state), then
// the engine gets its IT state with it as the block's last instruction. False
// if the engine must not run (the run stops, or a fault is to be taken).
bool Machine::Impl::prepare_walked_instruction() {
    if (!it.block.open()) {
        return true;
    }
    const std::uint32_t pc = cpu.pc() & ~1u;
    const std::uint8_t state = it_state_at(pc);
    if (state == 0) {
        return true;
    }
    it.block.walk();
    if (!code_hook_on) {
        switch_code_hook(true); // the walk stops at the code hook of the next instruction
    }
    it.loop_boundary = true;
    on_instruction(pc);
    it.loop_boundary = false;
    if (stopping) {
        return false;
    }
    if (!in_flight || current_pc != pc || (cpu.pc() & ~1u) != pc) {
        return true; // an exception taken, or the instruction carried out here (WFE)
    }
    const std::uint32_t xpsr = cpu.reg(CoreRegister::xpsr);
    cpu.set_reg(CoreRegister::xpsr,
                (xpsr & ~core::xpsr_it_bits) | core::it_to_xpsr(core::it_last_only(state)));
    it.walked_pc = pc;
    return true;
}

bool Machine::Impl::branches_to_itself(std::uint32_t address) const {
    std::uint8_t bytes[4] = {};
    if (!cpu.read(address, std::span<std::uint8_t>(bytes, 2))) {
        return false;
    }
    const auto first = static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
    if (first == thumb_branch_to_itself) {
        return true;
    }
    if (first != thumb2_branch_to_itself_first ||
        !cpu.read(address + 2, std::span<std::uint8_t>(bytes + 2, 2))) {
        return false;
    }
    return static_cast<std::uint16_t>(bytes[2] | (bytes[3] << 8)) == thumb2_branch_to_itself_second;
}

void Machine::Impl::take_exception(unsigned number, std::uint32_t return_address) {
    const std::uint8_t it_state = it_state_at(return_address & ~1u);
    it.block.close();
    const core::Exceptions::Entry entry =
        exceptions.exception_entry(number, return_address, it_state);
    if (!entry.failure.empty()) {
        const std::string message = "lockup: " + entry.failure + where(return_address);
        note(message);
        stop_run(StopReason::fault, message);
    } else if (entry.derived == entry.taken) {
        note("bus fault: " + entry.stacking + ": the " + exception_name(entry.derived) +
             " taken, exception " + std::to_string(number) + " pending" + where(return_address));
    } else if (entry.derived != 0) {
        note("bus fault: " + entry.stacking + ": the " + exception_name(entry.derived) +
             " pending behind it" + where(return_address));
    }
}

void Machine::Impl::on_interrupt(std::uint32_t number) {
    settle_owed_cycles();
    if (stopping) {
        return;
    }
    const std::uint32_t pc = cpu.pc();
    switch (number) {
    case unicorn_exception_exit:
        if (pc == core::call_return_address && call_depth != 0 &&
            exceptions.depth() == call_depth - 1) {
            stop_run(StopReason::returned, {});
        } else if (cpu.ipsr() == 0) {
            // In thread mode an EXC_RETURN value is an address like any
            // other, in the system space, which is Execute-Never.
            fault_now(fault_at("memory management fault: instruction fetch from " + hex32(pc) +
                                   ", an Execute-Never region (a branch to an EXC_RETURN value "
                                   "in thread mode)",
                               pc, core::fault::instruction_access_violation));
        } else {
            // The engine's pc drops bit 0 of the value branched to, and EPSR.T
            // took it: together they are the value the handler used.
            const std::uint32_t exc_return = pc | (cpu.thumb() ? 1u : 0u);
            if (core::it_from_xpsr(exceptions.stacked_xpsr(exc_return)) != 0) {
                // Back into an IT block: the run loop returns and walks the rest of it.
                deferred_return = exc_return;
                stopping = true;
                cpu.stop();
            } else {
                exception_return(exc_return);
            }
        }
        return;
    case unicorn_prefetch_abort:
        // QEMU's default memory map: the peripheral, device and system regions
        // never hold code.
        fault_now(fault_at("memory management fault: instruction fetch from " + hex32(pc) +
                               ", an Execute-Never region",
                           pc, core::fault::instruction_access_violation));
        return;
    case unicorn_svc: {
        // SVC runs its handler at once, or escalates when SVCall cannot preempt.
        const core::ExceptionState& state = exceptions.state();
        if (state.group_priority(core::exception_svcall) <
            state.execution_priority(exceptions.masks())) {
            take_exception(core::exception_svcall, pc);
        } else {
            fault_now(fault_at("hard fault: SVC while SVCall cannot be taken", pc,
                               core::fault::svc_not_taken));
        }
        return;
    }
    case unicorn_breakpoint:
        if (semihosting.enabled() && cpu.halfword(pc) == core::semihosting_trap) {
            semihosting_call(pc);
            return;
        }
        fault_now(
            fault_at("hard fault: BKPT with no debugger attached", pc, core::fault::debug_event));
        return;
    case unicorn_no_coprocessor:
        fault_now(fault_at("usage fault: coprocessor instruction at " + hex32(pc) +
                               " (the K60 has no FPU)",
                           pc, core::fault::no_coprocessor));
        return;
    case unicorn_invalid_state:
        fault_now(
            fault_at("usage fault: invalid state at " + hex32(pc), pc, core::fault::invalid_state));
        return;
    case unicorn_unaligned:
        fault_now(
            fault_at("usage fault: unaligned access at " + hex32(pc), pc, core::fault::unaligned));
        return;
    case unicorn_divide_by_zero:
        fault_now(fault_at("usage fault: division by zero at " + hex32(pc), pc,
                           core::fault::divide_by_zero));
        return;
    default:
        fault_now(
            fault_at("unexpected core exception " + std::to_string(number) + " at " + hex32(pc), pc,
                     core::fault::undefined_instruction));
        return;
    }
}

// BKPT 0xAB with semihosting on: the call, then the instruction after it. The
// host's answer may differ from one call to the next, so no poll skips it. A
// call that ends the run leaves the pc at the BKPT and r0 as it was (a write
// of the pc would cancel the engine's stop; a further run makes the call
// again).
void Machine::Impl::semihosting_call(std::uint32_t pc) {
    polls.other_access();
    passes.forget();
    const core::Semihosting::Outcome outcome =
        semihosting.call(cpu.reg(CoreRegister::r0), cpu.reg(CoreRegister::r1), clock.now());
    using End = core::Semihosting::Outcome::End;
    switch (outcome.end) {
    case End::none:
        cpu.set_reg(CoreRegister::r0, outcome.result);
        cpu.set_reg(CoreRegister::pc, pc + 2);
        return;
    case End::exited:
        stop_run(StopReason::exited, outcome.message);
        stop->exit_status = outcome.status;
        return;
    case End::stopped: {
        const std::string message = outcome.message + where(pc);
        note(message);
        stop_run(StopReason::fault, message);
        return;
    }
    }
}

void Machine::Impl::exception_return(std::uint32_t exc_return) {
    const core::Exceptions::Return result = exceptions.exception_return(exc_return);
    using Outcome = core::Exceptions::Return::Outcome;
    if (result.outcome == Outcome::failed) {
        const std::string message = result.message + where();
        note(message);
        stop_run(StopReason::fault, message);
        return;
    }
    if (result.outcome == Outcome::invalid) {
        Fault fault =
            fault_at("usage fault: " + result.message, exc_return, core::fault::invalid_pc);
        fault.exc_return = exc_return;
        // The handler of the last INVPC through this value came back with it.
        watching_progress = fault_repeats > 0 && fault_pc == exc_return;
        fault_now(std::move(fault));
        return;
    }
    if (result.it_state != 0) {
        it.block.start(result.resumed_pc, result.it_state, core::ItBlock::Run::walked);
    } else {
        it.block.close();
    }
    if (exceptions.active_fault_handler() == 0) {
        last_fault.clear();
    }
    if (result.to_thread && (exceptions.state().registers().scr & scr_sleeponexit) != 0) {
        sleeping_on_exit = true;
    }
    if (fault_repeats > 0) {
        if (result.resumed_pc == fault_pc) {
            watching_progress = true;
        } else {
            fault_repeats = 0;
        }
    }
}

Machine::Impl::Fault Machine::Impl::fault_at(std::string description, std::uint32_t return_address,
                                             const core::FaultKind& kind,
                                             std::uint32_t address) const {
    return {std::move(description), return_address, where(current_pc), kind, address, std::nullopt};
}

void Machine::Impl::fault_now(Fault fault) {
    pending_fault = std::move(fault);
    stopping = true;
    cpu.stop();
}

void Machine::Impl::raise_fault(const Fault& fault) {
    const unsigned target = exceptions.fault_target(fault.kind, fault.address);
    if (target == 0) {
        const unsigned active = exceptions.active();
        const std::string context = active == core::exception_nmi ? " inside the NMI handler"
                                    : active == core::exception_hard_fault
                                        ? " inside the hard fault handler"
                                        : " with FAULTMASK set";
        const std::string message = "lockup: " + fault.description + context + fault.place;
        note(message);
        stop_run(StopReason::fault, message);
        return;
    }
    if (fault_repeats > 0 && fault.return_address == fault_pc && watching_progress) {
        ++fault_repeats;
    } else {
        fault_pc = fault.return_address;
        fault_repeats = 1;
    }
    watching_progress = false;
    if (fault_repeats >= fault_loop_repeats) {
        const std::string message = "fault loop: " + fault.description +
                                    where(fault.return_address) + ", again after each of " +
                                    std::to_string(fault_loop_repeats) + " returns of the " +
                                    exception_name(target) + " handler";
        note(message);
        stop_run(StopReason::fault, message);
        return;
    }
    note(fault.description + ": taken as the " + exception_name(target) + fault.place);
    last_fault = fault.description;
    if (!fault.exc_return) {
        take_exception(target, fault.return_address);
        return;
    }
    it.block.close();
    const std::string failure = exceptions.exception_taken(target, *fault.exc_return);
    if (!failure.empty()) {
        const std::string message = "lockup: " + failure + fault.place;
        note(message);
        stop_run(StopReason::fault, message);
    }
}

bool Machine::Impl::on_invalid_access(int type, std::uint32_t address, int size) {
    settle_owed_cycles();
    const unsigned width = static_cast<unsigned>(size);
    switch (type) {
    case UC_MEM_WRITE_PROT:
        pending_fault = fault_at("bus fault on " + access_words(width, "write") + " of " +
                                     hex32(address) + ": program flash is read-only to the core",
                                 current_pc, core::fault::precise_bus_error, address);
        break;
    case UC_MEM_FETCH_UNMAPPED:
    case UC_MEM_FETCH_PROT:
        pending_fault = fault_at("bus fault on instruction fetch from " + hex32(address) +
                                     ": no executable memory there",
                                 address, core::fault::instruction_bus_error);
        break;
    case UC_MEM_READ_UNMAPPED:
    case UC_MEM_READ_PROT:
        pending_fault = fault_at("bus fault on " + access_words(width, "read") + " of " +
                                     hex32(address) + ": nothing is mapped there",
                                 current_pc, core::fault::precise_bus_error, address);
        break;
    default:
        pending_fault = fault_at("bus fault on " + access_words(width, "write") + " of " +
                                     hex32(address) + ": nothing is mapped there",
                                 current_pc, core::fault::precise_bus_error, address);
        break;
    }
    stopping = true;
    return false;
}

void Machine::Impl::on_flash_read(std::uint32_t address) {
    settle_owed_cycles();
    if (flash_forbidden && !stopping && !deferred_diagnosis) {
        deferred_diagnosis = "flash accessed at " + hex32(address) +
                             " while the flash prefetch is disabled for a divider change" + where();
        attention = true;
    }
}

std::uint32_t Machine::Impl::chip_read(std::uint32_t address, unsigned width) {
    if (stopping) {
        return 0;
    }
    std::uint32_t value = 0;
    const AccessStatus status =
        is_register_width(width) ? chip.read(address, width, value) : AccessStatus::bus_fault;
    if (status != AccessStatus::ok) {
        fault_now(fault_at(
            register_bus_fault("read", width, address, chip.register_name(address), status),
            current_pc, core::fault::precise_bus_error, address));
        return 0;
    }
    if (poll_skipping) {
        skip_poll_passes(address, width, value);
    }
    record_access(false, address, width, value, clock.now());
    // The chip alone judges whether the value can still change: it knows which
    // of its requested updates matter (a lock delay does, the timeout of a
    // watchdog disabled long ago does not), so pending requests do not hold
    // the question back.
    if (polls.read(current_pc, address, value) && !deferred_diagnosis) {
        const std::string reason = chip.never_changes(address, value);
        if (!reason.empty()) {
            const std::string function = symbols.function_at(current_pc);
            deferred_diagnosis =
                "stuck: " + (function.empty() ? std::string("the code") : function) + " polls " +
                chip.register_name(address) + " (" + hex32(address) +
                ") = " + hex_value(value, width) + " for ever: " + reason + where();
            attention = true;
        }
    }
    deliver_console();
    return value;
}

void Machine::Impl::chip_write(std::uint32_t address, unsigned width, std::uint32_t value) {
    if (stopping) {
        return;
    }
    const AccessStatus status =
        is_register_width(width) ? chip.write(address, width, value) : AccessStatus::bus_fault;
    if (status != AccessStatus::ok) {
        fault_now(fault_at(
            register_bus_fault("write", width, address, chip.register_name(address), status),
            current_pc, core::fault::precise_bus_error, address));
        return;
    }
    record_access(true, address, width, value, clock.now());
    polls.other_access();
    passes.forget();
    after_chip_change();
}

void Machine::Impl::record_access(bool write, std::uint32_t address, unsigned width,
                                  std::uint32_t value, Picoseconds time) {
    if (!recording_accesses && !trace.is_open()) {
        return;
    }
    const RegisterAccess access{time,    current_pc, write,        static_cast<std::uint8_t>(width),
                                address, value,      cpu.primask()};
    if (recording_accesses) {
        accesses.push_back(access);
    }
    if (trace.is_open()) {
        trace.write(access, symbols.function_at(current_pc), chip.register_name(address));
    }
}

// The chip's state changed (a write, an update): its clocks and the prefetch
// rule may have changed, and characters may have gone out.
void Machine::Impl::after_chip_change() {
    refresh_clock();
    flash_forbidden = chip.flash_fetch_forbidden();
    update_traps();
    deliver_console();
}

// CCR's DIV_0_TRP and UNALIGN_TRP, which Unicorn does not know: the divide check
// in the code hook, and a memory hook on every data access only while the
// unaligned trap is set (it costs a call per access).
void Machine::Impl::update_traps() {
    const std::uint32_t ccr = exceptions.state().registers().ccr;
    divide_trap = (ccr & ccr_div_0_trp) != 0;
    const bool trap_unaligned = (ccr & ccr_unalign_trp) != 0;
    if (trap_unaligned && !unaligned_trap) {
        uc_hook handle = 0;
        core::check(uc_hook_add(cpu.engine(), &handle, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
                                reinterpret_cast<void*>(unaligned_hook), this, 1, 0),
                    "hook unaligned accesses");
        unaligned_trap = handle;
    } else if (!trap_unaligned && unaligned_trap) {
        uc_hook_del(cpu.engine(), *unaligned_trap);
        unaligned_trap.reset();
    }
}

void Machine::Impl::unaligned_hook(uc_engine*, uc_mem_type, std::uint64_t address, int size,
                                   std::int64_t, void* user) {
    auto& m = *static_cast<Impl*>(user);
    if (size > 1 && address % static_cast<unsigned>(size) != 0 && !m.stopping) {
        m.fault_now(m.fault_at("usage fault: unaligned " + std::to_string(8 * size) +
                                   "-bit access of " + hex32(static_cast<std::uint32_t>(address)),
                               m.current_pc, core::fault::unaligned));
    }
}

void Machine::Impl::refresh_clock() {
    const std::uint64_t core_hz = chip.clocks().core_hz;
    if (core_hz == 0) {
        if (!deferred_diagnosis) {
            deferred_diagnosis = "the core clock is stopped (0 Hz): nothing can run" + where();
            attention = true;
        }
        return;
    }
    clock.set_frequency(core_hz);
}

void Machine::Impl::deliver_console() {
    const std::vector<std::uint8_t>& bytes = chip.console_bytes();
    if (console_delivered > bytes.size()) {
        console_delivered = 0; // the UART's capture started anew
    }
    for (; console_delivered < bytes.size(); ++console_delivered) {
        if (console_listener) {
            console_listener(bytes[console_delivered]);
        }
    }
}

} // namespace k60sim
