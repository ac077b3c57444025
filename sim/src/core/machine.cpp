// k60sim::Machine: construction, images, resets, calls and observations. The
// run itself is in run_loop.cpp.
#include "core/machine_impl.hpp"
#include "core/memory_map.hpp"
#include "image/load_image.hpp"
#include "k60sim/console_uart.hpp"
#include "k60sim/shown_value.hpp"
#include "text/duration_text.hpp"
#include "text/hex_text.hpp"

#include <algorithm>
#include <array>
#include <limits>

namespace k60sim {

namespace {

// Stands for "no instruction known"; it is odd, so it cannot be the address of a Thumb
// instruction.
constexpr std::uint32_t no_pc = 0xFFFFFFFF;
constexpr std::uint32_t control_implemented_bits = 0x3; // nPRIV 0, SPSEL 1
// Bounds the report list: note() adds one closing line after these, so it holds at most 1001.
constexpr std::size_t max_notes = 1000;
constexpr unsigned uart_count = 6;

constexpr core::Range peripheral_space{Chip::peripheral_base, Chip::peripheral_size};
constexpr core::Range system_space{Chip::system_base, Chip::system_size};
constexpr core::Range debug_space{Chip::debug_base, Chip::debug_size};

// Compares before adding, so the overflowing sum is never formed: with a clock at 5 and a limit of
// the type's maximum, the result is that maximum and not a deadline in the past.
Picoseconds saturating_add(Picoseconds a, Picoseconds b) {
    return b > std::numeric_limits<Picoseconds>::max() - a ? std::numeric_limits<Picoseconds>::max()
                                                           : a + b;
}

void check_uart(unsigned uart) {
    if (uart >= uart_count) {
        throw Error("there is no UART" + std::to_string(uart) + ": UART0 to UART5");
    }
}

// The bit-band alias is not among these spaces, so read_memory refuses an address there as having
// no memory.
bool is_chip_space(std::uint32_t address) {
    return peripheral_space.contains(address) || system_space.contains(address) ||
           debug_space.contains(address);
}

// The order matters to Machine::call: entries 0 to 3 take the first four arguments, and entry 13
// is the stack pointer that it reads back from its saved copy.
constexpr std::array<CoreRegister, 18> all_registers{
    CoreRegister::r0,      CoreRegister::r1, CoreRegister::r2,  CoreRegister::r3,
    CoreRegister::r4,      CoreRegister::r5, CoreRegister::r6,  CoreRegister::r7,
    CoreRegister::r8,      CoreRegister::r9, CoreRegister::r10, CoreRegister::r11,
    CoreRegister::r12,     CoreRegister::sp, CoreRegister::lr,  CoreRegister::xpsr,
    CoreRegister::primask, CoreRegister::pc};

} // namespace

// Unicorn is given `this` with every hook and mapping, so an Impl must stay at one address for as
// long as the engine may call back; Machine holds it through a unique_ptr, which keeps it there.
Machine::Impl::Impl(const ChipSettings& chip_settings)
    : settings(chip_settings), exceptions(cpu), chip(*this, settings, exceptions.state()),
      board(chip) {
    uc_engine* engine = cpu.engine();
    uc_hook handle = 0;
    // A range that begins at 1 and ends at 0 is Unicorn's way to say every address. This hook's
    // handle is kept in a member; the others share a local one that each call overwrites, so they
    // cannot be removed singly later.
    core::check(uc_hook_add(engine, &code_hook_handle, UC_HOOK_CODE,
                            reinterpret_cast<void*>(code_hook), this, 1, 0),
                "hook every instruction");
    core::check(uc_hook_add(engine, &handle, UC_HOOK_BLOCK, reinterpret_cast<void*>(block_hook),
                            this, 1, 0),
                "hook every block");
    core::check(uc_hook_add(engine, &handle, UC_HOOK_INTR, reinterpret_cast<void*>(interrupt_hook),
                            this, 1, 0),
                "hook core exceptions");
    core::check(uc_hook_add(engine, &handle, UC_HOOK_MEM_INVALID,
                            reinterpret_cast<void*>(invalid_access_hook), this, 1, 0),
                "hook invalid accesses");
    // Unicorn takes the end of a hook's range as inclusive, hence the - 1.
    core::check(uc_hook_add(engine, &handle, UC_HOOK_MEM_READ,
                            reinterpret_cast<void*>(flash_read_hook), this,
                            core::program_flash.base, core::program_flash.end() - 1),
                "hook flash reads");
    // Unicorn hands these callbacks an offset from the start of the mapping, not an address; each
    // callback adds its base again.
    core::check(uc_mmio_map(engine, Chip::peripheral_base, Chip::peripheral_size, peripheral_read,
                            this, peripheral_write, this),
                "map the peripheral space");
    core::check(uc_mmio_map(engine, Chip::bit_band_base, Chip::bit_band_size, bit_band_read, this,
                            bit_band_write, this),
                "map the peripheral space's bit-band alias");
    core::check(uc_mmio_map(engine, Chip::system_base, Chip::system_size, system_read, this,
                            system_write, this),
                "map the system control space");
    core::check(uc_mmio_map(engine, Chip::debug_base, Chip::debug_size, debug_read, this,
                            debug_write, this),
                "map the debug and trace blocks");
    chip.reset();
    after_chip_change();
    // Resetting the chip may call back into rule_broken or chip_reset, which raise attention; a
    // first run must not begin with a stop left from construction.
    attention = false;
    deferred_diagnosis.reset();
}

Machine::Impl::~Impl() = default;

void Machine::Impl::require_image() const {
    if (!loaded) {
        throw Error("no image loaded");
    }
}

// Thread mode, privileged, on the main stack, every mask clear; SP from word 0
// of the boot table, PC and EPSR.T from word 1 (an even entry faults at once).
void Machine::Impl::reset_core() {
    std::uint32_t stack = 0;
    std::uint32_t entry = 0;
    // The image has to be in memory by now: load and reset both write it first. check_placement
    // has made sure that one segment holds both words.
    cpu.read_word(placement.boot_table, stack);
    cpu.read_word(placement.boot_table + 4, entry);
    cpu.set_reg(CoreRegister::xpsr, 0x01000000); // thread mode first: CONTROL applies there
    cpu.set_reg(CoreRegister::control, 0);
    cpu.set_reg(CoreRegister::primask, 0);
    cpu.set_reg(CoreRegister::faultmask, 0);
    cpu.set_reg(CoreRegister::basepri, 0);
    cpu.set_reg(CoreRegister::psp, 0);
    // The low two bits of a Cortex-M stack pointer are always zero: a table word of 0x20001003
    // gives 0x20001000.
    cpu.set_reg(CoreRegister::msp, stack & ~3u);
    cpu.set_reg(CoreRegister::lr, 0xFFFFFFFF);
    cpu.set_pc(entry);
    // From here on, state left from before the reset is dropped: an instruction under way, sleep
    // on exit, an open IT block and a return still to be done would all belong to code that no
    // longer runs.
    current_pc = no_pc;
    in_flight = false;
    sleeping_on_exit = false;
    it.reset();
    deferred_return.reset();
}

void Machine::Impl::reset_all(std::optional<ResetCause> cause) {
    // A reset the chip asked for earlier is met by this one, so the request is dropped lest it
    // cause a second.
    deferred_reset.reset();
    chip.reset(cause);
    exceptions.reset();
    // A machine without an image has no boot table to start from, so its core registers are left
    // alone.
    if (loaded) {
        reset_core();
    }
    polls.other_access();
    passes.forget();
    fault_repeats = 0;
    watching_progress = false;
    last_fault.clear();
    // The empty case is tested first because `cause` may be dereferenced only when it holds a
    // value. Any other cause leaves the count standing, so that it can span resets which the chip
    // makes itself.
    if (!cause || *cause == ResetCause::external_pin) {
        silent_resets = 0; // a load or the reset pin: the user's reset
    }
    after_chip_change();
}

// The text starts with a space, so that callers can append it straight to a message. With no_pc it
// gives the time alone, and it names a function only if the symbol table knows one for that
// address.
std::string Machine::Impl::where(std::uint32_t pc) const {
    std::string text = " (at " + format_time(clock.now());
    if (pc != no_pc) {
        text += ", pc " + hex32(pc);
        const std::string function = symbols.function_at(pc);
        if (!function.empty()) {
            text += " in " + function;
        }
    }
    return text + ")";
}

void Machine::Impl::note(const std::string& line) {
    // The call after the 1000th report adds the line about suppression in place of its own; later
    // calls only raise the counter. The listener gets the same lines as the list, so the two
    // agree.
    if (notes.size() >= max_notes) {
        ++notes_suppressed;
        if (notes_suppressed == 1) {
            const std::string last =
                "further reports suppressed after " + std::to_string(max_notes);
            notes.push_back(last);
            if (diagnostic_listener) {
                diagnostic_listener(last);
            }
        }
        return;
    }
    notes.push_back(line);
    if (diagnostic_listener) {
        diagnostic_listener(line);
    }
}

// The chip keeps its blocks' update times; the run only needs to stop for them.
void Machine::Impl::request_update_at(Picoseconds when) {
    // The next stop can only move earlier here: with next_event at 500, a request for 800 changes
    // nothing and one for 300 makes it 300. Moving it later takes recompute_next_event.
    next_event = std::min(next_event, when);
}

void Machine::Impl::guest_error(std::string_view text) {
    note("guest error: " + std::string(text) + where());
}

void Machine::Impl::unimplemented(std::string_view text) {
    note("unimplemented: " + std::string(text) + where());
}

void Machine::Impl::rule_broken(std::string_view text) {
    // The first breach is kept and later ones are dropped, as they may merely follow from it.
    // where() is called now, so that the message gives the time of the breach and not that of the
    // later stop.
    if (!deferred_diagnosis) {
        deferred_diagnosis = std::string(text) + where();
    }
    attention = true;
}

void Machine::Impl::chip_reset(ResetCause cause) {
    // The reset is noted and not carried out, since the chip asks for it from inside its own code
    // and would be reset under its own feet. A second request before then replaces the cause.
    deferred_reset = cause;
    attention = true;
}

void Machine::Impl::set_interrupt_line(unsigned line, bool high) {
    exceptions.state().set_line(line, high);
}

// ---- Unicorn callbacks ----------------------------------------------------

void Machine::Impl::interrupt_hook(uc_engine*, std::uint32_t number, void* user) {
    // Unicorn calls plain functions, so each static callback turns `user`, the pointer given when
    // it was registered, back into the Impl and passes the event to a member.
    static_cast<Impl*>(user)->on_interrupt(number);
}

bool Machine::Impl::invalid_access_hook(uc_engine*, uc_mem_type type, std::uint64_t address,
                                        int size, std::int64_t, void* user) {
    // The result goes back to Unicorn, which takes false to mean that the access was not dealt
    // with and ends the emulation with an error.
    return static_cast<Impl*>(user)->on_invalid_access(type, static_cast<std::uint32_t>(address),
                                                       size);
}

void Machine::Impl::flash_read_hook(uc_engine*, uc_mem_type, std::uint64_t address, int,
                                    std::int64_t, void* user) {
    static_cast<Impl*>(user)->on_flash_read(static_cast<std::uint32_t>(address));
}

std::uint64_t Machine::Impl::peripheral_read(uc_engine*, std::uint64_t offset, unsigned size,
                                             void* user) {
    // The chip works with full addresses, so offset 0x10 becomes peripheral_base + 0x10. The
    // system and debug callbacks below do the same with their own bases and end in the same
    // chip_read and chip_write.
    return static_cast<Impl*>(user)->chip_read(
        Chip::peripheral_base + static_cast<std::uint32_t>(offset), size);
}

void Machine::Impl::peripheral_write(uc_engine*, std::uint64_t offset, unsigned size,
                                     std::uint64_t value, void* user) {
    static_cast<Impl*>(user)->chip_write(Chip::peripheral_base + static_cast<std::uint32_t>(offset),
                                         size, static_cast<std::uint32_t>(value));
}

std::uint64_t Machine::Impl::system_read(uc_engine*, std::uint64_t offset, unsigned size,
                                         void* user) {
    return static_cast<Impl*>(user)->chip_read(
        Chip::system_base + static_cast<std::uint32_t>(offset), size);
}

void Machine::Impl::system_write(uc_engine*, std::uint64_t offset, unsigned size,
                                 std::uint64_t value, void* user) {
    static_cast<Impl*>(user)->chip_write(Chip::system_base + static_cast<std::uint32_t>(offset),
                                         size, static_cast<std::uint32_t>(value));
}

std::uint64_t Machine::Impl::debug_read(uc_engine*, std::uint64_t offset, unsigned size,
                                        void* user) {
    return static_cast<Impl*>(user)->chip_read(
        Chip::debug_base + static_cast<std::uint32_t>(offset), size);
}

void Machine::Impl::debug_write(uc_engine*, std::uint64_t offset, unsigned size,
                                std::uint64_t value, void* user) {
    static_cast<Impl*>(user)->chip_write(Chip::debug_base + static_cast<std::uint32_t>(offset),
                                         size, static_cast<std::uint32_t>(value));
}

std::uint64_t Machine::Impl::bit_band_read(uc_engine*, std::uint64_t offset, unsigned size,
                                           void* user) {
    // The alias address is passed on as it is; working out which bit of which register it stands
    // for is left to what lies behind chip_read.
    return static_cast<Impl*>(user)->chip_read(
        Chip::bit_band_base + static_cast<std::uint32_t>(offset), size);
}

void Machine::Impl::bit_band_write(uc_engine*, std::uint64_t offset, unsigned size,
                                   std::uint64_t value, void* user) {
    static_cast<Impl*>(user)->chip_write(Chip::bit_band_base + static_cast<std::uint32_t>(offset),
                                         size, static_cast<std::uint32_t>(value));
}

// ---- Machine ----------------------------------------------------------------

Machine::Machine(const ChipSettings& settings) : impl_(std::make_unique<Impl>(settings)) {}

// Defined here, where Impl is a complete type, because the unique_ptr needs that to delete it.
Machine::~Machine() = default;

void Machine::load(const std::string& path, LoadFormat format) {
    // Reading the file and checking the placement come before any change to the machine: if either
    // throws, the image loaded before, its symbols and its memory are untouched.
    image::Image image = image::load_image_file(path, format);
    const core::Placement placement = core::check_placement(image, shown_path(path));
    Impl& m = *impl_;
    // A new core's flash is erased and its RAM cleared already.
    if (!m.memory_as_constructed) {
        // Both memories are filled whole, so that no byte of an earlier image shows through where
        // the new one has no segment. write_memory clears the flag too, so bytes written before
        // the first load are wiped as well.
        const std::vector<std::uint8_t> erased(core::program_flash.size, core::erased_flash_byte);
        const std::vector<std::uint8_t> cleared(core::sram.size, 0);
        m.cpu.write(core::program_flash.base, erased);
        m.cpu.write(core::sram.base, cleared);
        m.cpu.forget_code(core::program_flash.base, core::program_flash.size);
        m.cpu.forget_code(core::sram.base, core::sram.size);
    }
    m.memory_as_constructed = false;
    // What was worked out about blocks of the old code does not hold for the new bytes.
    m.block_shapes.forget();
    core::write_image(m.cpu, image);
    // The image is moved from only after write_image has read it; the symbol table is then built
    // from the copy that stays.
    m.loaded = std::move(image);
    m.placement = placement;
    m.symbols = image::SymbolTable(*m.loaded);
    m.console_delivered = 0;
    // This comes last because reset_core needs the written memory, `loaded` and `placement`. The
    // empty cause marks a load as opposed to a reset of the chip.
    m.reset_all(std::nullopt);
}

void Machine::reset(ResetCause cause) {
    Impl& m = *impl_;
    m.require_image();
    // Writing the segments again undoes what the guest did to initialised data. Memory outside the
    // segments is not cleared, so the rest of SRAM keeps its contents over a reset, unlike over a
    // load.
    core::write_image(m.cpu, *m.loaded);
    m.reset_all(cause);
}

RunResult Machine::run_until_idle(Picoseconds limit) {
    // The caller's limit counts from the present time, while run takes a point on the clock; the
    // saturating sum lets a caller pass the maximum for a run without a practical limit.
    return impl_->run(Impl::Mode::until_idle, saturating_add(impl_->clock.now(), limit));
}

RunResult Machine::run_for(Picoseconds duration) {
    return impl_->run(Impl::Mode::for_time, saturating_add(impl_->clock.now(), duration));
}

RunResult Machine::step() {
    // A step has no time limit of its own, so the deadline is the largest time there is.
    return impl_->run(Impl::Mode::step, std::numeric_limits<Picoseconds>::max());
}

void Machine::add_breakpoint(std::uint32_t address) {
    // Bit 0 is dropped because a Thumb function's symbol carries it while its instructions lie at
    // even addresses: 0x411 and 0x410 set the same breakpoint. remove_breakpoint masks alike, so
    // either form removes it.
    impl_->breakpoints.insert(address & ~1U);
}

void Machine::remove_breakpoint(std::uint32_t address) {
    impl_->breakpoints.erase(address & ~1U);
}

void Machine::clear_breakpoints() {
    impl_->breakpoints.clear();
}

// Runs a guest function on the machine's own core as if it had been called at the present point:
// saves the registers, lays out the arguments, sets LR to a reserved address and runs until the
// core returns there. Simulated time passes and interrupts may come in meanwhile.
std::uint32_t Machine::call(std::string_view function, const std::vector<std::uint32_t>& args,
                            Picoseconds limit) {
    Impl& m = *impl_;
    m.require_image();
    const std::string name(function);
    const std::optional<std::uint32_t> address = m.symbols.address_of(name);
    if (!address) {
        throw Error("no symbol '" + name + "' in the image");
    }
    if (!m.symbols.is_function(name)) {
        throw Error("'" + name + "' is not a function");
    }

    std::array<std::uint32_t, all_registers.size()> saved{};
    for (std::size_t i = 0; i < all_registers.size(); ++i) {
        saved[i] = m.cpu.reg(all_registers[i]);
    }
    const core::ExceptionState saved_exceptions = m.exceptions.saved();
    const Impl::ItBlockRun saved_it_block = m.it; // a call from inside an IT block resumes it

    // AAPCS: r0-r3, then the rest on the stack from the lowest address up, with
    // SP 8-byte aligned at the call.
    const std::size_t on_stack = args.size() > 4 ? args.size() - 4 : 0;
    // Rounding down keeps the arguments clear of the stack in use. With SP at 0x20001004 and six
    // arguments, two go on the stack: 0x20001004 - 8 is 0x20000FFC, rounded to 0x20000FF8, so
    // args[4] lies there and args[5] at 0x20000FFC.
    const std::uint32_t sp = (saved[13] - static_cast<std::uint32_t>(4 * on_stack)) & ~7u;
    for (std::size_t i = 0; i < on_stack; ++i) {
        const std::uint32_t slot = sp + static_cast<std::uint32_t>(4 * i);
        // This is checked before any register changes, so a call refused here leaves the core's
        // registers as they were.
        if (!core::sram.holds(slot, 4) || !m.cpu.write_word(slot, args[4 + i])) {
            throw Error("call of " + name + ": the stack at " + hex32(slot) + " is not in SRAM");
        }
    }
    for (std::size_t i = 0; i < std::min<std::size_t>(args.size(), 4); ++i) {
        m.cpu.set_reg(all_registers[i], args[i]);
    }
    m.cpu.set_reg(CoreRegister::sp, sp);
    // Bit 0 of the return address is the Thumb bit; a return through LR without it would try to
    // leave Thumb state, which a Cortex-M cannot do.
    m.cpu.set_reg(CoreRegister::lr, core::call_return_address | 1);
    m.cpu.set_reg(CoreRegister::pc, *address);
    m.current_pc = no_pc;
    // The + 1 keeps 0 free to mean that no call is under way: a call made in thread mode, at depth
    // 0, is recorded as 1.
    m.call_depth = m.exceptions.depth() + 1;

    RunResult result;
    try {
        result = m.run(Impl::Mode::until_return, saturating_add(m.clock.now(), limit));
    } catch (...) {
        // Without this, a run that throws would leave the machine taking itself to be inside a
        // call.
        m.call_depth = 0;
        throw;
    }
    m.call_depth = 0;
    // The result and the place have to be read before the registers are put back, as r0 and the
    // position are then those from before the call.
    const std::uint32_t value = m.cpu.reg(CoreRegister::r0);
    const std::string idle_place = m.where();

    // The core goes on where it was before the call; memory, chip and time keep
    // what the call did.
    for (std::size_t i = 0; i < all_registers.size(); ++i) {
        m.cpu.set_reg(all_registers[i], saved[i]);
    }
    // After a proper return the exception state is kept, with whatever became pending during the
    // call. A call cut short may have stopped inside a handler, whose activation must not outlive
    // the registers that belonged to it.
    if (result.reason != StopReason::returned) {
        m.exceptions.restore(saved_exceptions);
    }
    m.it = saved_it_block;
    m.current_pc = no_pc;

    // The core has been put back by now, so a caller that catches one of these errors can go on
    // using the machine.
    switch (result.reason) {
    case StopReason::returned:
        return value;
    case StopReason::idle:
        throw Error("call of " + name + " did not return: the core idles" + idle_place);
    case StopReason::time_limit:
        throw Error("call of " + name + " did not return within " + format_time(limit) +
                    " of simulated time");
    case StopReason::diagnosis:
    case StopReason::fault:
        throw Error("call of " + name + " did not return: " + result.message);
    case StopReason::breakpoint:
        throw Error("call of " + name + " stopped at a breakpoint" + idle_place);
    case StopReason::exited:
        throw Error("call of " + name + " did not return: " + result.message + idle_place);
    }
    // Reached only if `reason` holds none of the values listed above.
    return value;
}

void Machine::set_semihosting(bool on) {
    impl_->semihosting.set_enabled(on);
}

void Machine::set_semihosting_directory(const std::string& directory) {
    impl_->semihosting.set_directory(directory);
}

void Machine::set_semihosting_command_line(std::string text) {
    impl_->semihosting.set_command_line(std::move(text));
}

void Machine::set_semihosting_write_limit(std::uint64_t bytes) {
    impl_->semihosting.set_write_limit(bytes);
}

void Machine::set_semihosting_output_listener(
    std::function<void(HostStream, std::span<const std::uint8_t>)> listener) {
    impl_->semihosting.set_output_listener(std::move(listener));
}

std::vector<std::uint8_t> Machine::semihosting_output(HostStream stream) const {
    return impl_->semihosting.kept_output(stream);
}

void Machine::set_semihosting_input(std::function<std::size_t(std::span<std::uint8_t>)> source) {
    impl_->semihosting.set_input(std::move(source));
}

void Machine::inject_exception(unsigned number, Picoseconds at) {
    // Number 0 is no exception and 1 is the reset, which goes through reset() instead.
    if (number < 2 || number >= core::exception_count) {
        throw Error("exception " + std::to_string(number) +
                    " cannot be injected: use 2 (NMI) to 255");
    }
    // 7-10 and 13 are reserved on the Cortex-M4: no event of the chip raises them,
    // but an injection enters their table entry all the same, so a test can show
    // what the table holds there.
    impl_->exceptions.schedule(number, at);
    // Scheduling files the event but does not move next_event, so without this the run could go
    // past the moment it is due.
    impl_->recompute_next_event();
}

void Machine::raise_interrupt(unsigned irq, Picoseconds at, std::optional<Picoseconds> duration) {
    if (irq >= irq::line_count) {
        throw Error("interrupt line " + std::to_string(irq) +
                    " does not exist: the K60 wires lines 0 to " +
                    std::to_string(irq::line_count - 1));
    }
    impl_->exceptions.schedule_line(irq, at, duration);
    impl_->recompute_next_event();
}

namespace {

const board::Button& board_button(std::string_view button) {
    const board::Button* found = board::find_button(button);
    // The error lists the buttons from the board's own table, so a button added there appears in
    // the message by itself.
    if (found == nullptr) {
        std::string names;
        for (const board::Button& known : board::buttons()) {
            names += (names.empty() ? "" : ", ") + std::string(known.name);
        }
        throw Error("no button '" + shown_value(button) + "' on the board (" + names + ")");
    }
    return *found;
}

} // namespace

void Machine::press_button(std::string_view button, Picoseconds at, Picoseconds duration) {
    // A time already past is moved up to now, since the simulation cannot go back: with the clock
    // at 5, a press asked for at 0 begins at 5. send_to_uart does the same.
    impl_->board.press(board_button(button), std::max(at, impl_->clock.now()), duration);
    impl_->recompute_next_event();
}

void Machine::hold_button(std::string_view button, bool down) {
    impl_->board.hold(board_button(button), impl_->clock.now(), down);
    impl_->recompute_next_event();
}

void Machine::send_to_uart(unsigned uart, const std::vector<std::uint8_t>& bytes, Picoseconds at) {
    check_uart(uart);
    impl_->chip.send_to_uart(uart, bytes, std::max(at, impl_->clock.now()));
}

void Machine::set_uart_input_open(unsigned uart, bool open) {
    check_uart(uart);
    impl_->chip.set_uart_line_open(uart, open);
}

UartInputFate Machine::uart_input_fate(unsigned uart) const {
    check_uart(uart);
    return impl_->chip.uart_input_fate(uart);
}

void Machine::preset_register(std::uint32_t address, unsigned width, std::uint32_t value) {
    // `width` is in bytes, as for the chip's other accesses; the message turns it into bits.
    if (!impl_->chip.preset(address, width, value)) {
        throw Error("no chip register of " + std::to_string(8 * width) + " bits at " +
                    hex32(address));
    }
    // A preset can change what the machine derives from the chip's registers, so it is brought up
    // to date just as after a reset.
    impl_->after_chip_change();
}

// Gathers the bytes piece by piece, choosing the region anew for each piece, so that one read may
// run from one region into an adjoining one. If any piece fails it throws, and the caller gets no
// partial result.
std::vector<std::uint8_t> Machine::read_memory(std::uint32_t address, std::size_t length) const {
    Impl& m = *impl_;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(length);
    while (bytes.size() < length) {
        const std::size_t left = length - bytes.size();
        // Seven bytes from an address ending in 2 are read as 2 bytes there, 4 at the address
        // ending in 4 and 1 at the one ending in 8.
        if (is_chip_space(address)) {
            // Registers are read as a debugger reads them: the widest aligned
            // access the request allows.
            const unsigned width = (address % 4 == 0 && left >= 4)   ? 4
                                   : (address % 2 == 0 && left >= 2) ? 2
                                                                     : 1;
            std::uint32_t value = 0;
            if (m.chip.read(address, width, value) != AccessStatus::ok) {
                throw Error("no chip register of " + std::to_string(8 * width) + " bits at " +
                            hex32(address));
            }
            // The low byte goes first, as in the chip's memory: 0x11223344 gives 44, 33, 22, 11.
            for (unsigned i = 0; i < width; ++i) {
                bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
            }
            address += width;
            continue;
        }
        const core::Range* memory = core::program_flash.contains(address) ? &core::program_flash
                                    : core::sram.contains(address)        ? &core::sram
                                                                          : nullptr;
        if (memory == nullptr) {
            throw Error("no memory at " + hex32(address));
        }
        // A piece ends where its memory ends; the next turn of the loop decides what, if anything,
        // lies beyond.
        const std::size_t chunk = std::min<std::size_t>(left, memory->end() - address);
        const std::size_t start = bytes.size();
        bytes.resize(start + chunk);
        m.cpu.read(address, std::span<std::uint8_t>(bytes.data() + start, chunk));
        address += static_cast<std::uint32_t>(chunk);
    }
    return bytes;
}

void Machine::write_memory(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
    // An empty write does nothing and raises no error, whatever the address.
    if (bytes.empty()) {
        return;
    }
    // Unlike a read, a write must lie wholly inside one memory. That is known before the first
    // byte is written, so a refused write changes nothing.
    const bool fits =
        core::program_flash.holds(address, bytes.size()) || core::sram.holds(address, bytes.size());
    if (!fits) {
        throw Error(
            "write of " + std::to_string(bytes.size()) + " bytes at " + hex32(address) +
            ": not inside program flash or SRAM" +
            (is_chip_space(address) ? " (chip registers are set with preset_register)" : ""));
    }
    impl_->cpu.write(address, bytes);
    // The bytes may be code, so both the engine's translations and the block shapes are dropped,
    // or the old instructions would go on running.
    impl_->cpu.forget_code(address, static_cast<std::uint32_t>(bytes.size()));
    impl_->memory_as_constructed = false;
    impl_->block_shapes.forget();
}

std::uint32_t Machine::read_word(std::uint32_t address) const {
    const std::vector<std::uint8_t> bytes = read_memory(address, 4);
    // The top byte is made unsigned before the shift, because 0x80 or more shifted by 24 does not
    // fit a signed int. An aligned register address is read with a single 32-bit access.
    return static_cast<std::uint32_t>(bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) |
                                      (static_cast<std::uint32_t>(bytes[3]) << 24));
}

std::uint32_t Machine::core_register(CoreRegister reg) const {
    return impl_->cpu.reg(reg);
}

void Machine::set_core_register(CoreRegister reg, std::uint32_t value) {
    // Only the bits the chip implements, as an MSR leaves them: BASEPRI's top
    // four, CONTROL's nPRIV and SPSEL (FPCA needs the FPU the K60 lacks).
    if (reg == CoreRegister::basepri) {
        // With four bits implemented, 0xFF becomes 0xF0.
        value &= core::implemented_priority_bits;
    } else if (reg == CoreRegister::control) {
        value &= control_implemented_bits;
    }
    impl_->cpu.set_reg(reg, value);
    if (reg == CoreRegister::pc) {
        // The recorded position belongs to the old PC and would put a wrong place in later
        // reports.
        impl_->current_pc = no_pc;
    }
}

std::optional<std::uint32_t> Machine::symbol(std::string_view name) const {
    return impl_->symbols.address_of(name);
}

std::string Machine::function_at(std::uint32_t pc) const {
    return impl_->symbols.function_at(pc);
}

std::vector<std::uint8_t> Machine::console() const {
    return impl_->chip.console_bytes();
}

const std::vector<UartChar>& Machine::uart_chars(unsigned uart) const {
    check_uart(uart);
    // The caller gets a reference to the chip's own record, which changes as the run goes on; copy
    // it to keep a snapshot.
    return impl_->chip.uart_chars(uart);
}

void Machine::set_poll_skipping(bool on) {
    impl_->poll_skipping = on;
}

void Machine::set_straight_line_blocks(bool on) {
    impl_->straight_line_blocks = on;
}

std::uint64_t Machine::block_timed_instructions() const {
    return impl_->block_timed;
}

const std::vector<UartChar>& Machine::uart_received(unsigned uart) const {
    check_uart(uart);
    return impl_->chip.uart_received(uart);
}

void Machine::record_register_accesses(bool on) {
    // Switching this off keeps the accesses recorded so far; clear_register_accesses empties the
    // list.
    impl_->recording_accesses = on;
}

const std::vector<RegisterAccess>& Machine::register_accesses() const {
    return impl_->accesses;
}

void Machine::clear_register_accesses() {
    impl_->accesses.clear();
}

std::vector<PinEdge> Machine::pin_edges(Pin pin, Picoseconds from, Picoseconds to) const {
    return impl_->chip.pin_edges(pin, from, to);
}

bool Machine::pin_level(Pin pin) const {
    return impl_->chip.pin_level(pin, impl_->clock.now());
}

void Machine::set_history_limit(std::size_t limit) {
    impl_->chip.set_history_limit(limit);
}

void Machine::keep_history_from(std::function<Picoseconds(Picoseconds now)> needed_from) {
    impl_->chip.keep_history_from(std::move(needed_from));
}

std::size_t Machine::history_entries() const {
    return impl_->chip.history_entries();
}

Picoseconds Machine::now() const {
    return impl_->clock.now();
}

std::uint64_t Machine::instructions() const {
    return impl_->executed;
}

std::uint64_t Machine::skipped_instructions() const {
    return impl_->skipped;
}

Clocks Machine::clocks() const {
    return impl_->chip.clocks();
}

Summary Machine::summary() const {
    const Impl& m = *impl_;
    Summary summary;
    summary.clocks = m.chip.clocks();
    for (char port = 'A'; port <= 'E'; ++port) {
        for (unsigned number = 0; number < 32; ++number) {
            const Pin pin{port, number};
            // Function 0 is left out, so the summary lists just the pins that the guest has given
            // another one.
            if (const unsigned function = m.chip.pin_function(pin); function != 0) {
                summary.pin_functions.emplace_back(pin, function);
            }
        }
    }
    const PwmReport pwm = m.chip.pwm();
    // With no PWM running, the frequency and duty keep the values a new Summary starts with.
    if (pwm.running) {
        summary.pwm_frequency_hz = pwm.frequency_hz;
        summary.pwm_duty = pwm.duty;
    }
    summary.console_baud = m.chip.uart_baud(console_uart);
    // The first character may be forgotten by now; the last is always kept.
    const std::vector<UartChar>& chars = m.chip.uart_chars(console_uart);
    if (!chars.empty()) {
        summary.first_console_char = m.chip.uart_first_sent(console_uart);
        summary.last_console_char = chars.back().end;
    }
    summary.console_input = m.chip.uart_input_fate(console_uart);
    summary.instructions = m.executed;
    for (const board::Led& led : board::leds()) {
        const board::LedState state = m.board.led(led);
        summary.leds.push_back({std::string(led.name), led.pin, state.lit, state.changes});
    }
    return summary;
}

BoardNow Machine::board_now() const {
    const Impl& m = *impl_;
    BoardNow now;
    const auto leds = board::leds();
    // Stops at the shorter of the two lists, so a board with fewer LEDs than places leaves the
    // rest at their defaults.
    for (std::size_t i = 0; i < now.leds.size() && i < leds.size(); ++i) {
        now.leds[i] = {leds[i].name, leds[i].pin, m.board.lit_now(leds[i])};
    }
    const PwmReport pwm = m.chip.pwm();
    if (pwm.running) {
        now.pwm_frequency_hz = pwm.frequency_hz;
        now.pwm_duty = pwm.duty;
    }
    return now;
}

std::string Machine::active_fault() const {
    return impl_->active_fault();
}

const std::vector<std::string>& Machine::diagnostics() const {
    return impl_->notes;
}

void Machine::trace_to(const std::string& path) {
    impl_->trace.open(path);
}

void Machine::set_console_listener(std::function<void(std::uint8_t)> listener) {
    impl_->console_listener = std::move(listener);
}

void Machine::set_diagnostic_listener(std::function<void(const std::string&)> listener) {
    // note() calls the listener after it has stored the line and tests it first, so passing an
    // empty function switches the reports off.
    impl_->diagnostic_listener = std::move(listener);
}

} // namespace k60sim
