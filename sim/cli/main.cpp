// k60sim IMAGE [options]: boots a firmware image on the simulated board. The
// console bytes go to standard output as they leave UART3; diagnoses and the
// summary go to standard error; the exit status says how the run ended
// (exit_codes.hpp).
#include "exit_codes.hpp"
#include "machine_setup.hpp"
#include "options.hpp"
#include "summary.hpp"

#include "k60sim/machine.hpp"
#include "tools/session/instruments.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <unistd.h>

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
    case StopReason::exited:
        return result.exit_status == 0 ? exit_clean : exit_guest_failure;
    case StopReason::breakpoint:
        break; // the debugger's breakpoints are gone before the run
    }
    return exit_internal_error;
}

// The console and the firmware's semihosting output on standard output (and
// standard error). Bytes that cannot be written (a full disk, a closed pipe)
// are remembered, not thrown: the listeners run inside the core's callbacks.
class HostOutput {
  public:
    void put(std::FILE* stream, std::span<const std::uint8_t> bytes) {
        if (error_ == 0 && (std::fwrite(bytes.data(), 1, bytes.size(), stream) != bytes.size() ||
                            std::fflush(stream) != 0)) {
            error_ = errno != 0 ? errno : EIO;
            failed_stream_ = stream == stdout ? "standard output" : "standard error";
        }
    }
    // Throws Error if a byte could not be written.
    void check() const {
        if (error_ != 0) {
            throw Error(std::string("cannot write to ") + failed_stream_ + ": " +
                        std::strerror(error_));
        }
    }

  private:
    int error_ = 0;
    const char* failed_stream_ = "";
};

// The firmware's semihosting input: k60sim's own standard input.
std::size_t read_standard_input(std::span<std::uint8_t> into) {
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, into.data(), into.size());
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) {
            return 0; // an input that cannot be read ends like an empty one
        }
    }
}

// The firmware's standard streams (semihosting) on k60sim's own.
void attach_host_streams(Machine& machine, HostOutput& output) {
    machine.set_semihosting_output_listener(
        [&output](HostStream stream, std::span<const std::uint8_t> bytes) {
            output.put(stream == HostStream::standard_output ? stdout : stderr, bytes);
        });
    machine.set_semihosting_input(read_standard_input);
}

int run(const CliOptions& options) {
    Machine machine(options.settings);
    HostOutput output;
    machine.set_console_listener([&output](std::uint8_t byte) {
        output.put(stdout, std::span<const std::uint8_t>(&byte, 1));
    });
    if (options.semihosting) {
        attach_host_streams(machine, output);
    }
    machine.set_diagnostic_listener(say);
    set_up_machine(machine, options);

    tools::Instruments instruments(machine, options.instruments, options.image, std::cerr);
    const tools::Instruments::Start start = instruments.start();
    if (start == tools::Instruments::Start::killed) {
        return exit_clean; // the debugger ended the run
    }

    const auto started = std::chrono::steady_clock::now();
    const bool run_is_over = start == tools::Instruments::Start::run_is_over;
    const std::optional<tools::AttachedRun> attached =
        run_is_over
            ? std::nullopt
            : instruments.run_attached(
                  options.run_for ? std::optional<Picoseconds>(options.run_time) : std::nullopt);
    const RunResult result = run_is_over       ? instruments.run_end()
                             : attached        ? attached->result
                             : options.run_for ? machine.run_for(options.run_time)
                                               : machine.run_until_idle(options.idle_limit);
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - started;
    instruments.finish(result);
    output.check();

    const bool terminal_closed = attached && attached->terminal_closed;
    if (attached && attached->typed_dropped != 0) {
        say(std::to_string(attached->typed_dropped) +
            " bytes typed on the console were dropped: the run ended before the line took them");
    }
    int code = terminal_closed ? exit_clean : exit_code_for(result, options);
    if (const std::string fault = machine.active_fault();
        result.reason == StopReason::time_limit && !fault.empty()) {
        // A run that ends inside a fault handler has not recovered from the fault.
        say("the run ended inside " + fault);
        code = exit_fault;
    } else if (code == exit_no_idle) {
        say("the core did not idle within " + options.idle_limit_text + " of simulated time" +
            (result.message.empty() ? "" : ": " + result.message));
    }
    if (!options.quiet) {
        std::fputs(summary_text(machine, result, wall.count(),
                                !terminal_closed               ? ""
                                : options.instruments.web_port ? "stopped from the page"
                                                               : "the terminal closed")
                       .c_str(),
                   stderr);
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
