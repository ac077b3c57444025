// k60sim::Machine, the façade: each call checks its arguments and hands over
// to the machine behind it (core/machine_impl.hpp) or the unit that owns the
// matter.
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

constexpr std::uint32_t control_implemented_bits = 0x3; // nPRIV 0, SPSEL 1
constexpr unsigned uart_count = 6;

void check_uart(unsigned uart) {
    if (uart >= uart_count) {
        throw Error("there is no UART" + std::to_string(uart) + ": UART0 to UART5");
    }
}

} // namespace

Machine::Machine(const ChipSettings& settings) : impl_(std::make_unique<Impl>(settings)) {}

Machine::~Machine() = default;

void Machine::load(const std::string& path, LoadFormat format) {
    image::Image image = image::load_image_file(path, format);
    const core::Placement placement = core::check_placement(image, shown_path(path));
    impl_->load(std::move(image), placement);
}

void Machine::reset(ResetCause cause) {
    impl_->reset(cause);
}

RunResult Machine::run_until_idle(Picoseconds limit) {
    return impl_->run(core::RunMode::until_idle, impl_->time_after(limit));
}

RunResult Machine::run_for(Picoseconds duration) {
    return impl_->run(core::RunMode::for_time, impl_->time_after(duration));
}

RunResult Machine::step() {
    return impl_->run(core::RunMode::step, std::numeric_limits<Picoseconds>::max());
}

void Machine::add_breakpoint(std::uint32_t address) {
    impl_->debug.breakpoints.insert(address & ~1U);
}

void Machine::remove_breakpoint(std::uint32_t address) {
    impl_->debug.breakpoints.erase(address & ~1U);
}

void Machine::clear_breakpoints() {
    impl_->debug.breakpoints.clear();
}

std::uint32_t Machine::call(std::string_view function, const std::vector<std::uint32_t>& args,
                            Picoseconds limit) {
    return impl_->call(function, args, limit);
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
    if (number < 2 || number >= core::exception_count) {
        throw Error("exception " + std::to_string(number) +
                    " cannot be injected: use 2 (NMI) to 255");
    }
    // 7-10 and 13 are reserved on the Cortex-M4: no event of the chip raises them,
    // but an injection enters their table entry all the same, so a test can show
    // what the table holds there.
    impl_->exceptions.schedule(number, at);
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
    if (!impl_->chip.preset(address, width, value)) {
        throw Error("no chip register of " + std::to_string(8 * width) + " bits at " +
                    hex32(address));
    }
    impl_->after_chip_change();
}

std::vector<std::uint8_t> Machine::read_memory(std::uint32_t address, std::size_t length) const {
    return impl_->read_memory(address, length);
}

void Machine::write_memory(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
    impl_->write_memory(address, bytes);
}

std::uint32_t Machine::read_word(std::uint32_t address) const {
    const std::vector<std::uint8_t> bytes = read_memory(address, 4);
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
        value &= core::implemented_priority_bits;
    } else if (reg == CoreRegister::control) {
        value &= control_implemented_bits;
    }
    impl_->cpu.set_reg(reg, value);
    if (reg == CoreRegister::pc) {
        impl_->run_state.current_pc = core::no_pc;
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
    return impl_->chip.uart_chars(uart);
}

void Machine::set_poll_skipping(bool on) {
    impl_->bus.set_poll_skipping(on);
}

void Machine::set_straight_line_blocks(bool on) {
    impl_->fast.straight_line_blocks = on;
}

std::uint64_t Machine::block_timed_instructions() const {
    return impl_->fast.block_timed;
}

const std::vector<UartChar>& Machine::uart_received(unsigned uart) const {
    check_uart(uart);
    return impl_->chip.uart_received(uart);
}

void Machine::record_register_accesses(bool on) {
    impl_->bus.record_accesses(on);
}

const std::vector<RegisterAccess>& Machine::register_accesses() const {
    return impl_->bus.accesses();
}

void Machine::clear_register_accesses() {
    impl_->bus.clear_accesses();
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
    return impl_->run_state.executed;
}

std::uint64_t Machine::skipped_instructions() const {
    return impl_->bus.skipped();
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
            if (const unsigned function = m.chip.pin_function(pin); function != 0) {
                summary.pin_functions.emplace_back(pin, function);
            }
        }
    }
    const PwmReport pwm = m.chip.pwm();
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
    summary.instructions = m.run_state.executed;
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
    return impl_->faults.active_fault();
}

const std::vector<std::string>& Machine::diagnostics() const {
    return impl_->diagnostics.lines();
}

void Machine::trace_to(const std::string& path) {
    impl_->bus.trace_to(path);
}

void Machine::set_console_listener(std::function<void(std::uint8_t)> listener) {
    impl_->bus.set_console_listener(std::move(listener));
}

void Machine::set_diagnostic_listener(std::function<void(const std::string&)> listener) {
    impl_->diagnostics.set_listener(std::move(listener));
}

} // namespace k60sim
