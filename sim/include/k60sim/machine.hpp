// k60sim's public API: one simulated K60 tower board running a firmware image.
// Used by the command-line tool and by the firmware's tests.
#pragma once

#include "k60sim/error.hpp"
#include "k60sim/settings.hpp"
#include "k60sim/types.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace k60sim {

// One access of a chip or core register by the firmware, in program order.
struct RegisterAccess {
    Picoseconds time;
    std::uint32_t pc;
    bool write;
    std::uint8_t width; // bytes: 1, 2 or 4
    std::uint32_t address;
    std::uint32_t value; // value written, or value the read returned
    bool primask;        // interrupts masked (PRIMASK = 1) at the access
};

enum class StopReason {
    idle,       // the core branches to itself with nothing pending
    time_limit, // the requested simulated time has passed
    returned,   // a call() returned
    diagnosis,  // a chip rule was broken, or a poll can never end ("stuck")
    fault,      // an exception the simulation cannot continue from (lockup, fault loop)
    breakpoint, // the core is about to execute an instruction at a debugger's breakpoint
    exited,     // the firmware ended the run by semihosting (ADP_Stopped_ApplicationExit)
};

struct RunResult {
    StopReason reason;
    // Empty for idle and returned; for the time limit of run_until_idle() or
    // call(), what the core still waits for, if it waits ("the core waits for
    // the watchdog's timeout, which resets the chip").
    std::string message;
    std::int32_t exit_status = 0; // exited: the status the firmware gave
};

// One of the tower board's LEDs at the end of a run.
struct LedSummary {
    std::string name; // "orange", "yellow", "green", "blue"
    Pin pin;
    bool lit;
    std::uint64_t changes; // times it went on or off, over the whole run
};

// What a live view of the board shows now, at a cost that does not grow with
// the run (summary() counts every LED change).
struct LedNow {
    std::string_view name; // "orange", "yellow", "green", "blue"
    Pin pin;
    bool lit;
};

struct BoardNow {
    std::array<LedNow, 4> leds{}; // orange, yellow, green, blue
    double pwm_frequency_hz = 0;  // PTC1 (FTM0 channel 0); 0 while it does not run
    double pwm_duty = 0;
};

struct Summary {
    Clocks clocks;
    std::vector<std::pair<Pin, unsigned>> pin_functions; // every pin with a MUX other than 0
    double pwm_frequency_hz = 0;
    double pwm_duty = 0;
    double console_baud = 0;
    std::optional<Picoseconds> first_console_char; // start of its start bit
    std::optional<Picoseconds> last_console_char;  // end of its stop bit
    UartInputFate console_input;                   // of send_to_uart(3, ...)
    std::uint64_t instructions = 0;
    std::vector<LedSummary> leds; // the board's four, in the order orange, yellow, green, blue
};

class Machine {
  public:
    explicit Machine(const ChipSettings& settings = {});
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Loads an ELF, Intel HEX or S-record image (recognised by content) or raw
    // binary bytes (a file named *.bin, or any file with LoadFormat::raw_binary)
    // and resets the core: SP from word 0 and PC from word 1 of the image's vector
    // table. An image linked to RAM is started from its own table. Throws Error.
    void load(const std::string& path, LoadFormat format = LoadFormat::by_content);
    // Core and chip reset, as the reset pin would (keeps the image: its bytes are
    // written again; MC_SRSH/MC_SRSL then report `cause`).
    void reset(ResetCause cause = ResetCause::external_pin);

    // Runs until the core idles, a diagnosis, or `limit` of simulated time from
    // now. Idle: the core branches to itself or sleeps (WFI, WFE) and nothing
    // can ever wake or reset it: no watchdog running, no injection, line, press
    // or input scheduled, no timer interrupt armed. While one is still to come
    // after the limit, the run ends at the limit and the message says what the
    // core waits for. A core that waits inside a fault handler (hard fault,
    // memory management, bus or usage fault) ends the run as a fault. 16 resets
    // that the chip makes itself (SYSRESETREQ, the watchdog) in a row, with no
    // console byte sent in between, end it as a diagnosis: a reset loop.
    RunResult run_until_idle(Picoseconds limit = milliseconds(1000));
    RunResult run_for(Picoseconds duration);

    // Calls a firmware function by its ELF symbol under the AAPCS (first four
    // words in r0-r3, the rest on the stack; a variadic call passes its values the
    // same way) and runs until it returns. Returns r0. Throws Error for an unknown
    // symbol or if the function does not return within `limit`.
    std::uint32_t call(std::string_view function, const std::vector<std::uint32_t>& args = {},
                       Picoseconds limit = milliseconds(1000));

    // Debugger support. step() executes one instruction, or takes the entry into
    // an exception that is due, and stops with time_limit (or as any run does, on
    // a diagnosis or fault). Breakpoints stop run_for(), run_until_idle() and
    // call() with StopReason::breakpoint before the instruction at their address,
    // pc left there; the instruction a run starts with never stops it, so a
    // debugger can resume from a breakpoint.
    RunResult step();
    void add_breakpoint(std::uint32_t address);
    void remove_breakpoint(std::uint32_t address);
    void clear_breakpoints();

    // Poll skip-ahead, on by default: a loop that re-reads a chip register whose
    // value cannot change before the chip's next update lets its passes go by at
    // once, with the same results (time, instruction count, console, access log,
    // trace) as running them. Off, every pass runs (to compare, or to measure).
    void set_poll_skipping(bool on);
    // Straight-line code without the per-instruction hook, on by default: long
    // stretches of code that touches no register and changes no mask run with
    // their instructions counted and timed block by block, with the same results.
    // Off, every instruction goes through the hook (to compare).
    void set_straight_line_blocks(bool on);

    // ARM semihosting, off by default (BKPT is then a debug event with no
    // debugger: the hard fault). On, BKPT 0xAB calls the host: r0 the operation,
    // r1 its parameter, the result in r0, and the core goes on after the BKPT
    // (core/semihosting.hpp lists the operations). SYS_EXIT and
    // SYS_EXIT_EXTENDED with ADP_Stopped_ApplicationExit end the run with
    // StopReason::exited and the status; another reason ends it as a fault that
    // names it.
    void set_semihosting(bool on);
    // The host directory beneath which SYS_OPEN opens files (none by default:
    // only ":tt" and ":semihosting-features"). Throws Error if it cannot be opened.
    void set_semihosting_directory(const std::string& directory);
    // What SYS_GET_CMDLINE returns (empty by default).
    void set_semihosting_command_line(std::string text);
    // The most bytes SYS_WRITE writes to host files in all (100 MB by default);
    // past it a write fails with ENOSPC and the first such write gets a note.
    void set_semihosting_write_limit(std::uint64_t bytes);
    // Where the guest's standard output and error go, as they are written; while
    // no listener is set they are kept for semihosting_output().
    void set_semihosting_output_listener(
        std::function<void(HostStream, std::span<const std::uint8_t>)> listener);
    std::vector<std::uint8_t> semihosting_output(HostStream stream) const;
    // The guest's standard input: called with room for bytes, returns how many it
    // gave (0: the end of the input). Without a source the input is at its end.
    void set_semihosting_input(std::function<std::size_t(std::span<std::uint8_t>)> source);

    // Exceptions: raises exception `number` (2 = NMI, 3 = hard fault, 11 = SVCall,
    // 15 = SysTick, 16 + n = IRQ n, up to 255) when simulated time reaches `at`.
    // The reserved numbers 7-10 and 13, which nothing on the chip raises, enter
    // their table entry all the same. Throws Error for a number outside 2..255.
    void inject_exception(unsigned number, Picoseconds at);
    // Interrupt line `irq` (0-94) driven high at `at`, as a peripheral drives it:
    // the NVIC enables, masks and prioritises it like any other line. Held high
    // for `duration`; without one, a pulse that sets the pending state once.
    // Throws Error for a line the chip does not have.
    void raise_interrupt(unsigned irq, Picoseconds at,
                         std::optional<Picoseconds> duration = std::nullopt);

    // The tower board: holds push button `button` ("SW1" on PTA19, "SW2" on
    // PTE26, any case) down from simulated time `at` (now, if that is earlier)
    // for `duration`. Throws Error for another name.
    void press_button(std::string_view button, Picoseconds at, Picoseconds duration);
    // Holds the button down from now on (`down`), or lets it go, as a finger on
    // it would, for as long as a live view's user holds it. Throws Error as above.
    void hold_button(std::string_view button, bool down);

    // Serial input: a sender on UART `uart`'s receive line (3: the console)
    // sends `bytes` one after another from simulated time `at` (now, if that
    // is earlier; after the bytes sent before, if they are still coming), each
    // taking 10 bit times at the UART's rate (115200 baud while it has none).
    // Throws Error for a UART other than 0 to 5.
    void send_to_uart(unsigned uart, const std::vector<std::uint8_t>& bytes, Picoseconds at);
    // While open, input may come at any time (a terminal is attached), so a
    // poll that waits for the receiver is not judged stuck.
    void set_uart_input_open(unsigned uart, bool open);
    // What became of the bytes sent to UART `uart` so far: arrived (and of
    // those, lost with the receiver off or to an overrun), or not yet sent.
    UartInputFate uart_input_fate(unsigned uart) const;

    // Test presets: any chip register's stored value, without side effects.
    void preset_register(std::uint32_t address, unsigned width, std::uint32_t value);

    // Memory and core registers.
    std::vector<std::uint8_t> read_memory(std::uint32_t address, std::size_t length) const;
    void write_memory(std::uint32_t address, const std::vector<std::uint8_t>& bytes);
    std::uint32_t read_word(std::uint32_t address) const;
    std::uint32_t core_register(CoreRegister reg) const;
    void set_core_register(CoreRegister reg, std::uint32_t value);

    // Symbols of an ELF image (none for .bin/.hex/.srec).
    std::optional<std::uint32_t> symbol(std::string_view name) const;
    std::string function_at(std::uint32_t pc) const; // "" if unknown

    // What the firmware did. console(): every UART3 byte of the run, in order.
    std::vector<std::uint8_t> console() const;
    // Characters with their timing, sent and on the receive line, and pin_edges()
    // below: kept in bounded histories (ChipSettings::history_limit). A short run
    // keeps all of them; once a history holds twice the limit it forgets its
    // oldest entries, keeping the last `limit` at least, and a window before
    // what is kept shows no edges. summary() and console() cover the whole run.
    const std::vector<UartChar>& uart_chars(unsigned uart) const;
    const std::vector<UartChar>& uart_received(unsigned uart) const; // on its receive line
    // The register-access log. Off by default (a long run would keep every access
    // in memory): record_register_accesses(true) keeps each access from then on,
    // false stops keeping them; what was kept stays until clear_register_accesses().
    void record_register_accesses(bool on);
    const std::vector<RegisterAccess>& register_accesses() const;
    void clear_register_accesses();
    std::vector<PinEdge> pin_edges(Pin pin, Picoseconds from, Picoseconds to) const;
    // The pin's level now, as pin_edges() would show it (false for a pin the
    // chip does not have).
    bool pin_level(Pin pin) const;
    // The histories' limit from now on (0: keep the whole run), and the
    // entries they hold together: what a long run's memory grows with.
    void set_history_limit(std::size_t limit);
    std::size_t history_entries() const;
    // A consumer that will ask pin_edges() and uart_chars() about the times
    // from needed_from(now) on (a waveform's window, its last written slice):
    // the histories keep what answers it, whatever their limit. 0 keeps the
    // whole run; an empty function lets only the limit count.
    void keep_history_from(std::function<Picoseconds(Picoseconds now)> needed_from);
    Picoseconds now() const;
    std::uint64_t instructions() const;
    // How many of instructions() poll skip-ahead let go by without running them.
    std::uint64_t skipped_instructions() const;
    // How many of instructions() ran in straight-line blocks without the code hook.
    std::uint64_t block_timed_instructions() const;
    Clocks clocks() const;
    Summary summary() const;
    BoardNow board_now() const;
    // While a fault handler (hard fault, memory management, bus or usage
    // fault) is active: which, and the fault that entered it ("the hard fault
    // handler after usage fault: ..."); "" otherwise.
    std::string active_fault() const;

    // Diagnoses and guest errors reported so far, one line each.
    const std::vector<std::string>& diagnostics() const;

    // Writes every register access to `path` as it happens (time, pc, function,
    // width, address, register name, value), one line each. Throws Error, and a
    // run that could not write a line of it throws Error when it ends.
    void trace_to(const std::string& path);

    // Called with each console (UART3) byte as it goes on the line, and with each
    // line of diagnostics() as it is recorded, during the run.
    void set_console_listener(std::function<void(std::uint8_t)> listener);
    void set_diagnostic_listener(std::function<void(const std::string&)> listener);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace k60sim
