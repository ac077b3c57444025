/*
 * Turns a finished run into the indented text report, and holds the number formatting it needs.
 * summary_text() takes one Summary snapshot from the machine and appends to a single string line
 * by line, so the order of the statements is the order of the output. The helpers in the unnamed
 * namespace each return a finished piece of text, and the two public functions also serve the
 * report: one scales frequencies, the other picks the reference rate for the console's baud error.
 * Nothing here changes the machine or keeps state between calls.
 */
#include "summary.hpp"

#include "k60sim/console_uart.hpp"
#include "text/duration_text.hpp"

#include <array>
#include <cmath>
#include <cstdio>

namespace k60sim::cli {

namespace {

// Output longer than 159 characters is cut off, since snprintf keeps the last byte of the buffer
// for the terminator. The values pass through C varargs, so each must match its conversion
// exactly: double for %f, unsigned for %u.
std::string printf_string(const char* format, auto... values) {
    std::array<char, 160> buffer{};
    std::snprintf(buffer.data(), buffer.size(), format, values...);
    return buffer.data();
}

std::string how_it_ended(const RunResult& result) {
    switch (result.reason) {
    case StopReason::idle:
        return "the core idles";
    case StopReason::time_limit:
        return "the run time is over";
    case StopReason::returned:
        return "the call returned";
    case StopReason::diagnosis:
        return "stopped by a diagnosis";
    case StopReason::fault:
        return "stopped by a fault";
    case StopReason::breakpoint:
        return "stopped at a breakpoint";
    case StopReason::exited:
        return result.message; // "the firmware exited with status N"
    }
    // Reached only by a value outside the enumerators; with no default label, a compiler can warn
    // when a new StopReason has no case.
    return "stopped";
}

std::string count_of(std::uint64_t count, const char* what) {
    return std::to_string(count) + " " + what + (count == 1 ? "" : "s");
}

// What became of the input given to the console, when there was any: no byte
// given to it vanishes without a word.
std::string console_input_line(const UartInputFate& input) {
    // An empty string, without even a newline, leaves the line out of the summary altogether.
    if (input.arrived == 0 && input.not_sent == 0) {
        return {};
    }
    // `arrived` includes the bytes lost below, while `not_sent` is separate, hence its semicolon.
    // With arrived 10, receiver_off 2 and not_sent 3: "10 characters received, 2 lost while ...; 3
    // characters never sent: ...".
    std::string line = "  console input: " + count_of(input.arrived, "character") + " received";
    if (input.receiver_off != 0) {
        line += ", " + std::to_string(input.receiver_off) +
                " lost while the receiver was off (UART3_C2 RE = 0)";
    }
    if (input.overrun != 0) {
        line += ", " + std::to_string(input.overrun) +
                " lost to overruns (the receive buffer was full)";
    }
    if (input.not_sent != 0) {
        line += "; " + count_of(input.not_sent, "character") + " never sent: the run ended first";
    }
    return line + "\n";
}

} // namespace

// The unit is chosen before rounding, so 999999.9 Hz gives "1000.000 kHz".
std::string format_frequency(double hz) {
    if (hz >= 1e6) {
        return printf_string("%.3f MHz", hz / 1e6);
    }
    if (hz >= 1e3) {
        return printf_string("%.3f kHz", hz / 1e3);
    }
    return printf_string("%.0f Hz", hz);
}

unsigned nearest_standard_baud(double baud) {
    constexpr std::array<unsigned, 14> rates{300,   600,   1200,  2400,   4800,   9600,   14400,
                                             19200, 38400, 57600, 115200, 230400, 460800, 921600};
    // Starting from a table entry means the result is never 0, so callers can divide by it. Rates
    // beyond the table's ends give 300 or 921600.
    unsigned best = rates.front();
    for (unsigned rate : rates) {
        // The strict comparison leaves a tie with the lower rate: 450 gives 300, not 600.
        if (std::fabs(baud - rate) < std::fabs(baud - best)) {
            best = rate;
        }
    }
    return best;
}

std::string summary_text(const Machine& machine, const RunResult& result, double wall_seconds,
                         std::string_view ending) {
    const Summary s = machine.summary();
    std::string text;
    text += "k60sim: " + (ending.empty() ? how_it_ended(result) : std::string(ending)) + " at " +
            format_milliseconds(machine.now()) + " of simulated time after " +
            std::to_string(s.instructions) + " instructions (" +
            printf_string("%.3f s", wall_seconds) + " wall time)\n";
    text += "  clocks: core " + format_frequency(static_cast<double>(s.clocks.core_hz)) + ", bus " +
            format_frequency(static_cast<double>(s.clocks.bus_hz)) + ", FlexBus " +
            format_frequency(static_cast<double>(s.clocks.flexbus_hz)) + ", flash " +
            format_frequency(static_cast<double>(s.clocks.flash_hz)) + " (MCGOUTCLK " +
            format_frequency(static_cast<double>(s.clocks.mcgout_hz)) + ")\n";
    text += "  pins:";
    if (s.pin_functions.empty()) {
        text += " none muxed";
    }
    for (std::size_t i = 0; i < s.pin_functions.size(); ++i) {
        const auto& [pin, function] = s.pin_functions[i];
        // The std::string makes each + a concatenation; two bare literals could not be added.
        text += std::string(i == 0 ? " " : ", ") + "PT" + pin.port + std::to_string(pin.number) +
                " ALT" + std::to_string(function);
    }
    text += "\n";
    if (s.pwm_frequency_hz > 0) {
        text += "  PWM on PTC1: " + format_frequency(s.pwm_frequency_hz) + ", " +
                printf_string("%.1f %%", 100.0 * s.pwm_duty) + " high\n";
    } else {
        text += "  PWM on PTC1: not running\n";
    }
    text += "  console (UART" + std::to_string(console_uart) + "): ";
    if (s.console_baud > 0) {
        const unsigned nominal = nearest_standard_baud(s.console_baud);
        // Signed, in percent of the standard rate: 115207 baud against 115200 prints as "+0.006
        // %".
        const double deviation = 100.0 * (s.console_baud - nominal) / nominal;
        text += printf_string("%.1f baud (%+.3f %% from %u)", s.console_baud, deviation, nominal);
    } else {
        text += "not transmitting";
    }
    // Both times are dereferenced below, so both must be set.
    if (s.first_console_char && s.last_console_char) {
        text += ", " + std::to_string(machine.console().size()) + " characters from " +
                format_milliseconds(*s.first_console_char) + " to " +
                format_milliseconds(*s.last_console_char);
    }
    text += "\n";
    text += console_input_line(s.console_input);
    text += "  LEDs:";
    for (std::size_t i = 0; i < s.leds.size(); ++i) {
        const LedSummary& led = s.leds[i];
        text += std::string(i == 0 ? " " : "; ") + led.name + " (PT" + led.pin.port +
                std::to_string(led.pin.number) + ") " + (led.lit ? "lit" : "off") + ", " +
                std::to_string(led.changes) + (led.changes == 1 ? " change" : " changes");
    }
    text += "\n";
    return text;
}

} // namespace k60sim::cli
