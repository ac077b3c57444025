// Running the core: the run loop and the hooks that Unicorn calls while it
// executes (see machine_impl.hpp for the scheme).
#include "core/machine_impl.hpp"
#include "core/memory_map.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <array>

namespace k60sim {

namespace {

// Unicorn's (QEMU's) numbers for the core exceptions its interrupt hook reports.
constexpr std::uint32_t unicorn_svc = 2;
constexpr std::uint32_t unicorn_breakpoint = 7;
constexpr std::uint32_t unicorn_exception_exit = 8;

constexpr unsigned exception_svcall = 11;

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
           (register_name.empty() ? "" : register_name + " ") + "(" + core::hex32(address) + ")" +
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
    recompute_next_event();
    while (!stop) {
        if (attention && !handle_deferred()) {
            continue;
        }
        stopping = false;
        const uc_err result = cpu.run(cpu.pc());
        if (in_flight) {
            clock.tick();
            in_flight = false;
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
        if (result == UC_ERR_INSN_INVALID) {
            raise_fault(fault_at("usage fault: undefined or invalid instruction at " +
                                     core::hex32(cpu.pc()),
                                 cpu.pc()));
        } else if (result != UC_ERR_OK) {
            stop_run(StopReason::fault,
                     std::string("the core stopped: ") + uc_strerror(result) + where(cpu.pc()));
        }
    }
    stopping = false;
    deliver_console();
    trace.flush();
    return *stop;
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

void Machine::Impl::on_instruction(std::uint32_t address) {
    if (stopping) {
        return;
    }
    if (in_flight) {
        clock.tick();
        in_flight = false;
    }
    if (mode == Mode::step && (executed != executed_at_run_start || stepped_into_exception)) {
        current_pc = address;
        stop_run(StopReason::time_limit, {});
        return;
    }
    if (attention && !handle_deferred()) {
        return;
    }
    if (clock.now() >= next_event && !handle_time()) {
        return;
    }
    if (exceptions.any_pending()) {
        if (const auto number = exceptions.deliverable(cpu.primask())) {
            take_exception(*number, address);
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
    // A single step runs the idle loop's branch like any instruction.
    if (mode != Mode::step && address == current_pc && branches_to_itself(address) &&
        !handle_idle()) {
        return;
    }
    if (flash_forbidden && core::program_flash.contains(address)) {
        current_pc = address;
        diagnose("flash accessed at " + core::hex32(address) +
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
        return false;
    }
    return true;
}

// Simulated time reached a chip update, an injected exception or the end of the run.
bool Machine::Impl::handle_time() {
    const Picoseconds time = clock.now();
    if (time >= limit) {
        stop_run(StopReason::time_limit, {});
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
    const Picoseconds next = std::min(chip.next_update(), exceptions.next_scheduled());
    if (next < limit) {
        clock.jump_to(next);
        return true;
    }
    if (mode == Mode::for_time) {
        clock.jump_to(limit);
        stop_run(StopReason::time_limit, {});
    } else {
        stop_run(StopReason::idle, {});
    }
    return false;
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
    const std::string failure = exceptions.enter(number, return_address);
    if (!failure.empty()) {
        const std::string message = "lockup: " + failure + where(return_address);
        note(message);
        stop_run(StopReason::fault, message);
    }
}

void Machine::Impl::on_interrupt(std::uint32_t number) {
    if (stopping) {
        return;
    }
    const std::uint32_t pc = cpu.pc();
    switch (number) {
    case unicorn_exception_exit:
        if (pc == core::call_return_address && call_depth != 0 &&
            exceptions.depth() == call_depth - 1) {
            stop_run(StopReason::returned, {});
        } else if (exceptions.depth() == 0) {
            fault_now(fault_at("bus fault on instruction fetch from " + core::hex32(pc) +
                                   ": branch into the exception return region outside a handler",
                               pc));
        } else {
            exception_return(pc | 1);
        }
        return;
    case unicorn_svc:
        // SVC runs its handler at once, or escalates when SVCall cannot preempt.
        if (exceptions.depth() == 0 && !cpu.primask()) {
            take_exception(exception_svcall, pc);
        } else {
            fault_now(fault_at("hard fault: SVC while SVCall cannot be taken", pc));
        }
        return;
    case unicorn_breakpoint:
        fault_now(fault_at("hard fault: BKPT with no debugger attached", pc));
        return;
    default:
        fault_now(fault_at(
            "unexpected core exception " + std::to_string(number) + " at " + core::hex32(pc), pc));
        return;
    }
}

void Machine::Impl::exception_return(std::uint32_t exc_return) {
    std::uint32_t resumed = 0;
    const std::string failure = exceptions.leave(exc_return, resumed);
    if (!failure.empty()) {
        const std::string message = failure + where();
        note(message);
        stop_run(StopReason::fault, message);
        return;
    }
    if (fault_repeats > 0) {
        if (resumed == fault_pc) {
            watching_progress = true;
        } else {
            fault_repeats = 0;
        }
    }
}

Machine::Impl::Fault Machine::Impl::fault_at(std::string description,
                                             std::uint32_t return_address) const {
    return {std::move(description), return_address, where(current_pc)};
}

void Machine::Impl::fault_now(Fault fault) {
    pending_fault = std::move(fault);
    stopping = true;
    cpu.stop();
}

void Machine::Impl::raise_fault(const Fault& fault) {
    if (exceptions.fault_locks_up()) {
        const std::string message =
            "lockup: " + fault.description + " inside the " +
            (exceptions.active() == core::exception_nmi ? "NMI" : "hard fault") + " handler" +
            fault.place;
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
                                    std::to_string(fault_loop_repeats) +
                                    " returns of the hard fault handler";
        note(message);
        stop_run(StopReason::fault, message);
        return;
    }
    note(fault.description + ": taken as the hard fault" + fault.place);
    take_exception(core::exception_hard_fault, fault.return_address);
}

bool Machine::Impl::on_invalid_access(int type, std::uint32_t address, int size) {
    const unsigned width = static_cast<unsigned>(size);
    switch (type) {
    case UC_MEM_WRITE_PROT:
        pending_fault =
            fault_at("bus fault on " + access_words(width, "write") + " of " +
                         core::hex32(address) + ": program flash is read-only to the core",
                     current_pc);
        break;
    case UC_MEM_FETCH_UNMAPPED:
    case UC_MEM_FETCH_PROT:
        pending_fault = fault_at("bus fault on instruction fetch from " + core::hex32(address) +
                                     ": no executable memory there",
                                 address);
        break;
    case UC_MEM_READ_UNMAPPED:
    case UC_MEM_READ_PROT:
        pending_fault = fault_at("bus fault on " + access_words(width, "read") + " of " +
                                     core::hex32(address) + ": nothing is mapped there",
                                 current_pc);
        break;
    default:
        pending_fault = fault_at("bus fault on " + access_words(width, "write") + " of " +
                                     core::hex32(address) + ": nothing is mapped there",
                                 current_pc);
        break;
    }
    stopping = true;
    return false;
}

void Machine::Impl::on_flash_read(std::uint32_t address) {
    if (flash_forbidden && !stopping && !deferred_diagnosis) {
        deferred_diagnosis = "flash accessed at " + core::hex32(address) +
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
            current_pc));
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
                chip.register_name(address) + " (" + core::hex32(address) +
                ") = " + core::hex_value(value, width) + " for ever: " + reason + where();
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
            current_pc));
        return;
    }
    record_access(true, address, width, value, clock.now());
    polls.other_access();
    passes.forget();
    after_chip_change();
}

// The read at hand is the poll's; when the pass that ended with it repeated the
// one before exactly, every pass up to the first that could see a change is the
// same: they go by at once, their reads logged at their own times, and the read
// at hand becomes the last of them. Up to the next stuck check at most, so that
// the check comes at the same read as without skipping.
void Machine::Impl::skip_poll_passes(std::uint32_t address, unsigned width, std::uint32_t value) {
    if (!chip.read_is_steady(address, width)) {
        passes.forget();
        return;
    }
    if (!polls.continues(current_pc, address, value)) {
        passes.forget();
    }
    const std::optional<std::uint64_t> length = passes.read(executed, pass_registers());
    if (!length || !may_skip()) {
        return;
    }
    // Nothing can change before the next chip update, scheduled exception or the
    // end of the run: every instruction of a skipped pass starts before them.
    const Picoseconds bound = std::min({chip.next_update(), exceptions.next_scheduled(), limit});
    const std::uint64_t count =
        std::min(clock.cycles_before(bound) / *length, polls.reads_before_check());
    if (count == 0 || !is_pure_code(passes.lowest(), passes.highest())) {
        return;
    }
    if (recording_accesses || trace.is_open()) {
        for (std::uint64_t pass = 0; pass < count; ++pass) {
            record_access(false, address, width, value, clock.now());
            clock.advance(*length);
        }
    } else {
        clock.advance(count * *length);
    }
    executed += count * *length;
    skipped += count * *length;
    polls.skipped(count);
}

// What rules skipping out from the machine's side: a single step or a
// breakpoint (each instruction must be seen), an exception that is pending,
// work waiting for the next instruction boundary, the prefetch rule's watch on
// flash fetches and the fault-loop watch.
bool Machine::Impl::may_skip() const {
    return mode != Mode::step && breakpoints.empty() && !exceptions.any_pending() && !attention &&
           !stopping && !flash_forbidden && !watching_progress;
}

// Every instruction from `lowest` to `highest` is pure (core/poll_skip.hpp).
bool Machine::Impl::is_pure_code(std::uint32_t lowest, std::uint32_t highest) const {
    constexpr std::uint32_t longest_range = 128; // bytes: a poll is a few instructions
    if (highest < lowest || highest - lowest > longest_range) {
        return false;
    }
    std::uint8_t bytes[longest_range + 4] = {};
    const std::uint32_t size = highest - lowest + 4;
    if (!cpu.read(lowest, std::span<std::uint8_t>(bytes, size)) &&
        !cpu.read(lowest, std::span<std::uint8_t>(bytes, size - 2))) {
        return false;
    }
    std::uint32_t at = 0;
    while (lowest + at <= highest) {
        const auto first = static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
        const auto second = static_cast<std::uint16_t>(bytes[at + 2] | (bytes[at + 3] << 8));
        if (!core::is_pure_instruction(first, second)) {
            return false;
        }
        const std::uint32_t next = at + (core::is_wide_instruction(first) ? 4 : 2);
        if (lowest + at == highest) {
            break;
        }
        at = next;
    }
    return lowest + at == highest;
}

core::PollPasses::Registers Machine::Impl::pass_registers() const {
    static constexpr std::array<int, 16> ids{
        UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
        UC_ARM_REG_R4,  UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
        UC_ARM_REG_R8,  UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
        UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,  UC_ARM_REG_XPSR};
    core::PollPasses::Registers values{};
    std::array<void*, ids.size()> pointers{};
    for (std::size_t i = 0; i < ids.size(); ++i) {
        pointers[i] = &values[i];
    }
    uc_reg_read_batch(cpu.engine(), const_cast<int*>(ids.data()), pointers.data(),
                      static_cast<int>(ids.size()));
    values[ids.size()] = exceptions.active();
    return values;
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
    deliver_console();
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
    const std::vector<UartChar>& chars = chip.uart_chars(3);
    if (console_delivered > chars.size()) {
        console_delivered = 0; // the UART's capture started anew
    }
    for (; console_delivered < chars.size(); ++console_delivered) {
        if (console_listener) {
            console_listener(chars[console_delivered].byte);
        }
    }
}

} // namespace k60sim
