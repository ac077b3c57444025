// k60sim IMAGE [options]: boots a firmware image on the simulated board. The
// console bytes go to standard output as they leave UART3; diagnoses and the
// summary go to standard error; the exit status says how the run ended
// (exit_codes.hpp).
#include "exit_codes.hpp"
#include "options.hpp"
#include "summary.hpp"

#include "k60sim/machine.hpp"
#include "tools/session/instruments.hpp"

#include <chrono>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

namespace {

using namespace k60sim;
using namespace k60sim::cli;

void say(const std::string& line) {
    std::fprintf(stderr, "k60sim: %s\n", line.c_str());
}

int exit_code_for(const RunResult& result, const CliOptions& options) {
    switch (result.reason) {
    case StopReason::idle:
    case StopReason::returned:
        return exit_clean;
    case StopReason::time_limit:
        return options.run_for ? exit_clean : exit_no_idle;
    case StopReason::diagnosis:
        return exit_diagnosis;
    case StopReason::fault:
        return exit_fault;
    case StopReason::breakpoint:
        break; // the debugger's breakpoints are gone before the run
    }
    return exit_internal_error;
}

int run(const CliOptions& options) {
    Machine machine(options.settings);
    machine.set_console_listener([](std::uint8_t byte) {
        std::fputc(byte, stdout);
        std::fflush(stdout);
    });
    machine.set_diagnostic_listener(say);
    machine.load(options.image);
    if (options.trace_path) {
        machine.trace_to(*options.trace_path);
    }
    for (const Injection& injection : options.injections) {
        machine.inject_exception(injection.number, injection.at);
    }
    for (const LineRaise& raise : options.line_raises) {
        machine.raise_interrupt(raise.line, raise.at, raise.duration);
    }

    tools::Instruments instruments(machine, options.instruments, options.image, std::cerr);
    if (!instruments.start()) {
        return exit_clean; // the debugger ended the run
    }

    const auto started = std::chrono::steady_clock::now();
    const RunResult result = options.run_for ? machine.run_for(options.run_time)
                                             : machine.run_until_idle(options.idle_limit);
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - started;
    instruments.finish(result);

    const int code = exit_code_for(result, options);
    if (code == exit_no_idle) {
        say("the core did not idle within " +
            std::to_string(options.idle_limit / 1'000'000'000ULL) + " ms of simulated time");
    }
    if (!options.quiet) {
        std::fputs(summary_text(machine, result, wall.count()).c_str(), stderr);
    }
    instruments.close_console();
    return code;
}

} // namespace

int main(int argc, char** argv) {
    CliOptions options;
    try {
        options = parse_options(std::vector<std::string_view>(argv + 1, argv + argc));
    } catch (const UsageError& e) {
        say(e.what());
        return exit_bad_input;
    }
    if (options.help) {
        std::fputs(help_text().c_str(), stdout);
        return exit_clean;
    }
    try {
        return run(options);
    } catch (const Error& e) {
        say(e.what());
        return exit_bad_input;
    } catch (const std::exception& e) {
        say(std::string("internal error: ") + e.what());
        return exit_internal_error;
    }
}
