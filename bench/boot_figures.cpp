/*
 * Boots a firmware image in simulated machines and turns what they recorded into figures for
 * console timing, stack depth and simulation speed. Each of the three public functions builds its
 * own machines and takes at least one of them to the idle loop through boot_to_idle, which throws
 * on any other stop, so a failed boot yields no figures. Stack depth comes from painting memory
 * before the boot and scanning it afterwards. The painting therefore has to happen before the
 * first instruction runs, or it would overwrite live stack data.
 */
#include "boot_figures.hpp"

#include "k60sim/machine.hpp"

#include <chrono>
#include <cstdlib>
#include <cxxabi.h>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

namespace bench {
namespace {

using k60sim::CoreRegister;
using k60sim::Machine;
using k60sim::Picoseconds;

// The stack is painted below its top with a pattern, and the deepest word the
// boot changed is the deepest point the stack reached.
constexpr std::uint32_t painted_bytes = 4096;
// paint_stack writes this word and stack_depth compares against it, both lowest byte first, so a
// change of layout has to be made in both.
constexpr std::uint32_t paint_word = 0xC3A55A3C;

// What the stray exception of the measurement is, and the line it prints.
constexpr unsigned stray_exception = 2; // NMI
// Has to match the console byte for byte, because measured_stack cuts it out before comparing with
// the plain boot. The engine sends "\n" as CR LF, so the "\r\n\n" at the end of the format arrives
// as "\r\r\n\r\n".
const std::string stray_line = "\r\n****default_isr entered on vector 2*****\r\r\n\r\n";

// The sampling step that finds the deepest moment inside printf: one
// instruction at the 100 MHz core clock.
constexpr Picoseconds sample_step = 10'000;

std::uint32_t stack_top(const Machine& machine) {
    const auto top = machine.symbol("__BOOT_STACK_ADDRESS");
    // Without the symbol the top is taken as eight bytes below the end of SRAM at 0x20010000.
    return top ? *top : 0x2000FFF8u;
}

void paint_stack(Machine& machine) {
    std::vector<std::uint8_t> bytes(painted_bytes);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Lowest byte first: i % 4 = 0 writes 0x3C, then come 0x5A, 0xA5 and 0xC3.
        bytes[i] = static_cast<std::uint8_t>(paint_word >> (8 * (i % 4)));
    }
    // The stack grows down, so the painted area ends exactly where the first push begins.
    machine.write_memory(stack_top(machine) - painted_bytes, bytes);
}

// Scans from the lowest address up, so the first changed word is the deepest one. A first change
// at i = 3900 gives 4096 - 3900 = 196 bytes; an untouched area gives 0.
std::uint32_t stack_depth(const Machine& machine) {
    const auto bytes = machine.read_memory(stack_top(machine) - painted_bytes, painted_bytes);
    for (std::uint32_t i = 0; i < painted_bytes; i += 4) {
        const std::uint32_t word = static_cast<std::uint32_t>(bytes[i]) |
                                   static_cast<std::uint32_t>(bytes[i + 1]) << 8 |
                                   static_cast<std::uint32_t>(bytes[i + 2]) << 16 |
                                   static_cast<std::uint32_t>(bytes[i + 3]) << 24;
        if (word != paint_word) {
            // With the lowest word changed, the stack may have gone on below the painted area, so
            // no depth can be given.
            if (i == 0) {
                throw std::runtime_error("the stack ran past the painted " +
                                         std::to_string(painted_bytes) + " bytes");
            }
            return painted_bytes - i;
        }
    }
    return 0;
}

// Continues from the machine's present state, so it serves a freshly loaded machine as well as one
// that has already been stepped part of the way.
void boot_to_idle(Machine& machine, const std::string& elf) {
    const auto result = machine.run_until_idle();
    if (result.reason != k60sim::StopReason::idle) {
        throw std::runtime_error(elf +
                                 ": the boot does not reach the idle loop: " + result.message);
    }
}

// The formatting engine and the console driver beneath it: only printf's
// call reaches them.
bool inside_printf(const std::string& function) {
    // "printk" is searched for inside the name because the engine's helpers carry mangled names;
    // the other functions are compared whole.
    return function == "printf" || function.find("printk") != std::string::npos ||
           function == "strlen" || function == "out_char" || function == "uart_putchar";
}

// "_ZN12_GLOBAL__N_116printk_pad_spaceEiiPiP11PRINTK_INFO" -> "printk_pad_space".
std::string plain_name(const std::string& symbol) {
    int status = 0;
    // __cxa_demangle returns memory from malloc, hence std::free as the deleter.
    const std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status), &std::free);
    // A name that is not a mangled C++ one, such as that of a C function, is returned as it is.
    if (status != 0 || !demangled) {
        return symbol;
    }
    std::string name(demangled.get());
    const std::string anonymous = "(anonymous namespace)::";
    // This prefix has to go before the cut at '(', since it begins with a parenthesis itself and
    // the cut would leave an empty name.
    if (name.starts_with(anonymous)) {
        name.erase(0, anonymous.size());
    }
    name = name.substr(0, name.find('('));
    const auto scope = name.rfind("::");
    return scope == std::string::npos ? name : name.substr(scope + 2);
}

std::string text_of(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

} // namespace

BootTimeline boot_timeline(const std::string& elf) {
    Machine machine;
    // Switched on before the boot, since the moment the console opens is read from these records.
    machine.record_register_accesses(true);
    machine.load(elf);
    boot_to_idle(machine, elf);
    BootTimeline timeline;
    bool opened = false;
    for (const auto& access : machine.register_accesses()) {
        // There is no break: each later access from uart_init overwrites the time, which leaves
        // the last one.
        if (machine.function_at(access.pc) == "uart_init") {
            timeline.console_opened = access.time;
            opened = true;
        }
    }
    const auto summary = machine.summary();
    // Both character times are optional and are dereferenced just below, so a boot without output
    // has to stop here.
    if (!opened || !summary.first_console_char || !summary.last_console_char) {
        throw std::runtime_error(elf + ": the boot opens no console or prints nothing");
    }
    timeline.first_char = *summary.first_console_char;
    timeline.last_char = *summary.last_console_char;
    timeline.chars = machine.console().size();
    const auto& chars = machine.uart_chars(3);
    for (std::size_t i = 1; i < chars.size(); ++i) {
        // Characters sent back to back add nothing; one that ends at 100 with the next starting at
        // 130 adds 30.
        if (chars[i].start > chars[i - 1].end) {
            timeline.line_idle += chars[i].start - chars[i - 1].end;
        }
    }
    timeline.baud = summary.console_baud;
    return timeline;
}

// Runs the same image in three machines: one for the plain boot's depth, idle time and console
// text, one to find the deepest step inside printf, and one that repeats the steps up to there and
// takes the exception. This works only if equal steps lead to equal states, which the stack
// pointer check below tests.
MeasuredStack measured_stack(const std::string& elf) {
    MeasuredStack measured;

    Machine reference;
    reference.load(elf);
    paint_stack(reference);
    boot_to_idle(reference, elf);
    measured.thread_bytes = stack_depth(reference);
    const Picoseconds idle_at = reference.now();
    const std::string reference_console = text_of(reference.console());

    // The moment inside printf with the lowest stack pointer, found by stepping
    // through the boot; the measuring run steps the same way up to that moment,
    // so that the exception meets exactly the state that was seen.
    Machine sampler;
    sampler.load(elf);
    // Starts at the maximum so that the first sample inside printf is taken as the lowest so far.
    std::uint32_t lowest_sp = std::numeric_limits<std::uint32_t>::max();
    std::uint64_t deepest_step = 0;
    // Counting from 1 makes step the number of run_for calls made so far, and leaves 0 to mean
    // that nothing was found.
    for (std::uint64_t step = 1; sampler.now() < idle_at; ++step) {
        sampler.run_for(sample_step);
        const std::string function = sampler.function_at(sampler.core_register(CoreRegister::pc));
        const std::uint32_t sp = sampler.core_register(CoreRegister::sp);
        // The strict comparison keeps the earliest of several equally deep moments.
        if (inside_printf(function) && sp < lowest_sp) {
            lowest_sp = sp;
            deepest_step = step;
            measured.interrupted_function = plain_name(function);
            measured.interrupted_depth = stack_top(sampler) - sp;
        }
    }
    if (deepest_step == 0) {
        throw std::runtime_error(elf + ": no moment inside printf was found");
    }

    Machine interrupted;
    interrupted.load(elf);
    paint_stack(interrupted);
    for (std::uint64_t step = 0; step < deepest_step; ++step) {
        interrupted.run_for(sample_step);
    }
    if (interrupted.core_register(CoreRegister::sp) != lowest_sp) {
        throw std::runtime_error(elf + ": stepping the boot again does not reach the same state");
    }
    measured.injected_at = interrupted.now();
    interrupted.inject_exception(stray_exception, measured.injected_at);
    boot_to_idle(interrupted, elf);
    measured.with_exception_bytes = stack_depth(interrupted);
    std::string console = text_of(interrupted.console());
    const auto line_at = console.find(stray_line);
    // The exception strikes inside printf, so its line can land in the middle of the boot's text.
    // With the line cut out, the rest has to equal the plain boot's console; if it is not found
    // whole, console_intact stays false.
    if (line_at != std::string::npos) {
        console.erase(line_at, stray_line.size());
        measured.console_intact = console == reference_console;
    }
    return measured;
}

// boots has to be at least 1, because both means divide by totals that would otherwise be zero.
SimulatorSpeed simulator_speed(const std::string& elf, unsigned boots) {
    using clock = std::chrono::steady_clock;
    SimulatorSpeed speed;
    speed.boots = boots;
    double running = 0;
    double total = 0;
    std::uint64_t instructions = 0;
    for (unsigned i = 0; i < boots; ++i) {
        const auto start = clock::now();
        Machine machine;
        machine.load(elf);
        // Splits loading from running: the instruction rate uses the time from here on, the wall
        // time per boot the whole span.
        const auto loaded = clock::now();
        boot_to_idle(machine, elf);
        const auto idle = clock::now();
        running += std::chrono::duration<double>(idle - loaded).count();
        total += std::chrono::duration<double>(idle - start).count();
        instructions += machine.instructions();
        // Overwritten on each pass, so it holds the count of the last boot.
        speed.instructions_per_boot = machine.instructions();
    }
    // Total instructions over total running time, so a slow boot weighs by its length, unlike in a
    // mean of the single rates.
    speed.instructions_per_second = static_cast<double>(instructions) / running;
    speed.wall_seconds_per_boot = total / boots;
    return speed;
}

} // namespace bench
