#include "core/bus_port.hpp"

#include "core/memory_map.hpp"
#include "k60sim/console_uart.hpp"
#include "text/duration_text.hpp"
#include "text/hex_text.hpp"

#include <algorithm>
#include <array>

namespace k60sim::core {

namespace {

// The core's bus accesses the chip's registers only in bytes, halfwords and words.
bool is_register_width(unsigned width) {
    return width == 1 || width == 2 || width == 4;
}

// The message of an access the chip refuses: the register by name where there is
// one, and why when there is nothing at the address.
std::string register_bus_fault(const char* what, unsigned width, std::uint32_t address,
                               const std::string& register_name, AccessStatus status) {
    return "bus fault on " + std::to_string(8 * width) + "-bit " + what + " of " +
           (register_name.empty() ? "" : register_name + " ") + "(" + hex32(address) + ")" +
           (status == AccessStatus::unmapped ? ": no register there" : "");
}

} // namespace

std::uint32_t BusPort::read(std::uint32_t address, unsigned width) {
    RunState& run = links_.run;
    if (run.stopping) {
        return 0;
    }
    std::uint32_t value = 0;
    const AccessStatus status = is_register_width(width) ? links_.chip.read(address, width, value)
                                                         : AccessStatus::bus_fault;
    if (status != AccessStatus::ok) {
        links_.faults.now(links_.faults.at(
            register_bus_fault("read", width, address, links_.chip.register_name(address), status),
            run.current_pc, fault::precise_bus_error, address));
        return 0;
    }
    if (poll_skipping_) {
        skip_poll_passes(address, width, value);
    }
    if (logging()) {
        record(false, address, width, value);
    }
    if (polls_.read(run.current_pc, address, value) && !links_.deferred.diagnosis) {
        check_stuck(address, width, value);
    }
    deliver_console();
    return value;
}

bool BusPort::write(std::uint32_t address, unsigned width, std::uint32_t value) {
    if (links_.run.stopping) {
        return false;
    }
    const AccessStatus status = is_register_width(width) ? links_.chip.write(address, width, value)
                                                         : AccessStatus::bus_fault;
    if (status != AccessStatus::ok) {
        links_.faults.now(links_.faults.at(
            register_bus_fault("write", width, address, links_.chip.register_name(address), status),
            links_.run.current_pc, fault::precise_bus_error, address));
        return false;
    }
    if (logging()) {
        record(true, address, width, value);
    }
    forget_polls();
    return true;
}

void BusPort::record(bool write, std::uint32_t address, unsigned width, std::uint32_t value) {
    const std::uint32_t pc = links_.run.current_pc;
    const RegisterAccess access{
        links_.clock.now(),  pc, write, static_cast<std::uint8_t>(width), address, value,
        links_.cpu.primask()};
    if (recording_) {
        accesses_.push_back(access);
    }
    if (trace_open_) {
        trace_.write(access, links_.symbols.function_at(pc), links_.chip.register_name(address));
    }
}

// The poll watch asks: can the value still change? The chip alone judges: it
// knows which of its requested updates matter (a lock delay does, the timeout
// of a watchdog disabled long ago does not), so pending requests do not hold
// the question back.
void BusPort::check_stuck(std::uint32_t address, unsigned width, std::uint32_t value) {
    const std::uint32_t pc = links_.run.current_pc;
    const std::string reason = links_.chip.never_changes(address, value);
    if (reason.empty()) {
        return;
    }
    const std::string function = links_.symbols.function_at(pc);
    links_.deferred.diagnose("stuck: " + (function.empty() ? std::string("the code") : function) +
                             " polls " + links_.chip.register_name(address) + " (" +
                             hex32(address) + ") = " + hex_value(value, width) +
                             " for ever: " + reason + links_.run.where());
}

// The read at hand is the poll's; when the pass that ended with it repeated the
// one before exactly, every pass up to the first that could see a change is the
// same: they go by at once, their reads logged at their own times, and the read
// at hand becomes the last of them. Up to the next stuck check at most, so that
// the check comes at the same read as without skipping.
void BusPort::skip_poll_passes(std::uint32_t address, unsigned width, std::uint32_t value) {
    RunState& run = links_.run;
    if (!links_.chip.read_is_steady(address, width)) {
        passes_.forget();
        return;
    }
    if (!polls_.continues(run.current_pc, address, value)) {
        passes_.forget();
    }
    const std::optional<std::uint64_t> length = passes_.read(run.executed, pass_registers());
    if (!length || !may_skip_()) {
        return;
    }
    // Nothing can change before the next chip update, scheduled exception or the
    // end of the run: every instruction of a skipped pass starts before them.
    const Picoseconds bound =
        std::min({links_.chip.next_update(), links_.exceptions.next_scheduled(), run.limit});
    CycleClock& clock = links_.clock;
    const std::uint64_t count =
        std::min(clock.cycles_before(bound) / *length, polls_.reads_before_check());
    if (count == 0 || !is_pure_code(passes_.lowest(), passes_.highest())) {
        return;
    }
    if (logging()) {
        for (std::uint64_t pass = 0; pass < count; ++pass) {
            record(false, address, width, value);
            clock.advance(*length);
        }
    } else {
        clock.advance(count * *length);
    }
    run.executed += count * *length;
    skipped_ += count * *length;
    polls_.skipped(count);
}

// Every instruction from `lowest` to `highest` is pure (core/poll_skip.hpp).
bool BusPort::is_pure_code(std::uint32_t lowest, std::uint32_t highest) const {
    constexpr std::uint32_t longest_range = 128; // bytes: a poll is a few instructions
    if (highest < lowest || highest - lowest > longest_range) {
        return false;
    }
    std::uint8_t bytes[longest_range + 4] = {};
    const std::uint32_t size = highest - lowest + 4;
    const Cpu& cpu = links_.cpu;
    if (!cpu.read(lowest, std::span<std::uint8_t>(bytes, size)) &&
        !cpu.read(lowest, std::span<std::uint8_t>(bytes, size - 2))) {
        return false;
    }
    std::uint32_t at = 0;
    while (lowest + at <= highest) {
        const auto first = static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
        const auto second = static_cast<std::uint16_t>(bytes[at + 2] | (bytes[at + 3] << 8));
        if (!is_pure_instruction(first, second)) {
            return false;
        }
        const std::uint32_t next = at + (is_wide_instruction(first) ? 4 : 2);
        if (lowest + at == highest) {
            break;
        }
        at = next;
    }
    return lowest + at == highest;
}

PollPasses::Registers BusPort::pass_registers() const {
    static constexpr std::array<int, 16> ids{
        UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
        UC_ARM_REG_R4,  UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
        UC_ARM_REG_R8,  UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
        UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,  UC_ARM_REG_XPSR};
    PollPasses::Registers values{};
    std::array<void*, ids.size()> pointers{};
    for (std::size_t i = 0; i < ids.size(); ++i) {
        pointers[i] = &values[i];
    }
    uc_reg_read_batch(links_.cpu.engine(), const_cast<int*>(ids.data()), pointers.data(),
                      static_cast<int>(ids.size()));
    values[ids.size()] = links_.exceptions.active();
    return values;
}

void BusPort::finish_console() {
    const auto [sent, stuck] = links_.chip.finish_uart_transmission(console_uart);
    const auto bytes = [](std::size_t count) {
        return std::to_string(count) + (count == 1 ? " byte" : " bytes");
    };
    if (sent != 0) {
        links_.diagnostics.note("UART3 sends the " + bytes(sent) +
                                " left in its transmit buffer after the end of the run (until " +
                                format_time(links_.chip.uart_chars(console_uart).back().end) + ")");
    }
    if (stuck != 0) {
        links_.diagnostics.note(bytes(stuck) +
                                " written to UART3_D never leave: its transmitter is off (TE = 0)");
    }
}

void BusPort::deliver_new_console_bytes() {
    const std::vector<std::uint8_t>& bytes = console_;
    if (console_delivered_ > bytes.size()) {
        console_delivered_ = 0; // the UART's capture started anew
    }
    for (; console_delivered_ < bytes.size(); ++console_delivered_) {
        if (console_listener_) {
            console_listener_(bytes[console_delivered_]);
        }
    }
}

} // namespace k60sim::core
