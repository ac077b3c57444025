/*
 * Turns a parsed CliOptions into calls on a Machine and stops short of running it. Settings come
 * before the image load and timed events after it. An Error on the way leaves the machine partly
 * set up.
 */
#include "machine_setup.hpp"

#include "k60sim/console_uart.hpp"

#include <algorithm>

namespace k60sim::cli {

void set_up_machine(Machine& machine, const CliOptions& options) {
    machine.set_poll_skipping(options.poll_skipping);
    if (options.semihosting) {
        machine.set_semihosting(true);
        if (options.semihosting_dir) {
            machine.set_semihosting_directory(*options.semihosting_dir);
        }
        // The command line is set even when none was given, as an empty string; an absent
        // directory or write limit leaves the machine's own setting alone.
        machine.set_semihosting_command_line(options.semihosting_cmdline.value_or(""));
        if (options.semihosting_write_limit) {
            machine.set_semihosting_write_limit(*options.semihosting_write_limit);
        }
    }
    machine.load(options.image, options.format);
    if (options.trace_path) {
        machine.trace_to(*options.trace_path);
    }
    for (const Injection& injection : options.injections) {
        machine.inject_exception(injection.number, injection.at);
    }
    for (const LineRaise& raise : options.line_raises) {
        machine.raise_interrupt(raise.line, raise.at, raise.duration);
    }
    for (const Press& press : options.presses) {
        machine.press_button(press.button, press.at, press.duration);
    }
    // In time order: each input follows the ones before it on the line.
    std::vector<Input> inputs = options.inputs;
    // Stable, so inputs with equal times keep their command-line order: a@1ms given before b@1ms
    // is sent first.
    std::stable_sort(inputs.begin(), inputs.end(),
                     [](const Input& a, const Input& b) { return a.at < b.at; });
    for (const Input& input : inputs) {
        machine.send_to_uart(console_uart, input.bytes, input.at);
    }
}

} // namespace k60sim::cli
