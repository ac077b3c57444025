/*
 * Takes one simulation through the phases of its instruments. start() sets up pin history, console
 * and servers, and may let a debugger run the firmware; run_attached() paces the run by a browser
 * or terminal; finish() runs the machine on a little and writes the files; close_console() waits
 * for the terminal. Waveforms are drawn afterwards from the machine's history, so what start()
 * asks it to keep bounds what finish() can draw. Window bounds are resolved against the time at
 * which finish() is entered, not the later time its extra run reaches.
 */
#include "tools/session/instruments.hpp"

#include "tools/console/pty_console.hpp"

#include "k60sim/console_uart.hpp"
#include "k60sim/shown_value.hpp"
#include "text/hex_text.hpp"
#include "tools/gdb/gdb_server.hpp"
#include "tools/gdb/machine_debug_target.hpp"
#include "tools/waveform/pin_dump.hpp"
#include "tools/waveform/svg_writer.hpp"
#include "tools/web/web_board.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>

namespace k60sim::tools {
namespace {

// The longest window a picture shows: a whole boot fits; its edges stay in memory.
constexpr Picoseconds longest_picture = milliseconds(20);

// Without --pins these are the four pins of driven_pins(); the receive line, LEDs and buttons
// appear only when named.
std::vector<DrivenPin> chosen_pins(const InstrumentOptions& options) {
    if (!options.pins.empty()) {
        return options.pins;
    }
    const auto all = driven_pins();
    return {all.begin(), all.end()};
}

void write_file(const std::string& path, const char* what,
                const std::function<void(std::ostream&)>& write) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        throw Error(std::string("cannot write the ") + what + " file " + shown_path(path) + ": " +
                    std::strerror(errno));
    }
    write(out);
    // Flushing pushes buffered output to the file now, so a full disk shows in the stream's state
    // below. Left to the destructor, the failure would go unreported.
    out.flush();
    if (!out) {
        throw Error(std::string("cannot write the ") + what + " file " + shown_path(path) + ": " +
                    std::strerror(errno));
    }
}

// What a terminal shows for a console byte: the character, or its name.
std::string character_text(std::uint8_t byte) {
    switch (byte) {
    case '\r':
        return "CR";
    case '\n':
        return "LF";
    case '\t':
        return "TAB";
    case ' ':
        return "SP";
    default:
        break;
    }
    // Visible ASCII runs from 0x21 to 0x7E. Other control bytes, DEL and bytes from 0x80 up are
    // shown in hex.
    if (byte >= 0x21 && byte < 0x7F) {
        return std::string(1, static_cast<char>(byte));
    }
    return hex(byte, 2);
}

std::vector<TraceLabel> character_labels(const std::vector<UartChar>& chars) {
    std::vector<TraceLabel> labels;
    for (const UartChar& c : chars) {
        labels.push_back({c.start, c.end, character_text(c.byte)});
    }
    return labels;
}

const char* session_end_text(GdbServer::SessionEnd end) {
    switch (end) {
    case GdbServer::SessionEnd::detached:
        return "detached";
    case GdbServer::SessionEnd::disconnected:
        return "went away";
    case GdbServer::SessionEnd::killed:
        return "killed the target";
    }
    return "left";
}

// Decides whether finish() may run the machine on, and whether the stop of that extra run deserves
// a message. An exit, a fault or a diagnosis is not clean in this sense.
bool clean_end(const RunResult& result) {
    return result.reason == StopReason::idle || result.reason == StopReason::time_limit ||
           result.reason == StopReason::returned;
}

} // namespace

// Nothing is opened until start(). The machine and the message stream are held by reference and
// must outlive this object.
Instruments::Instruments(Machine& machine, InstrumentOptions options, std::string image,
                         std::ostream& messages)
    : machine_(machine), options_(std::move(options)), image_(std::move(image)),
      messages_(messages) {}

// Defined here because the header only forward-declares PtyConsole and WebBoard, and unique_ptr
// needs the complete types to delete them.
Instruments::~Instruments() = default;

// History and the console listener are set before the debugger is served, since the firmware may
// already run under gdb.
Instruments::Start Instruments::start() {
    // The files are drawn from the histories when the run is over: the VCD's
    // slow pins from the start of the run, the picture from its window's start,
    // which is never before that bound's value now, while the run goes on.
    if (!options_.vcd_path.empty()) {
        // Keeping everything from 0 serves a picture as well, so the VCD case is tested first.
        machine_.keep_history_from([](Picoseconds) { return Picoseconds{0}; });
    } else if (!options_.svg_path.empty()) {
        // The bound is copied into the callback, which outlives this call. With a start of
        // end-100us and the time at 5 ms, history is wanted from 4.9 ms on.
        machine_.keep_history_from([from = options_.window.from](Picoseconds now) {
            return from.fits(now) ? from.resolve(now) : now;
        });
    }
    if (options_.console_pty) {
        pty_ = std::make_unique<PtyConsole>();
        messages_ << "k60sim: console on " << pty_->path() << " (e.g. picocom -b 115200 "
                  << pty_->path() << ")" << std::endl;
        // The listener holds a plain pointer to the console owned here, so the machine may send
        // console bytes only while this object lives.
        machine_.set_console_listener([pty = pty_.get()](std::uint8_t byte) {
            pty->write(std::span<const std::uint8_t>(&byte, 1));
        });
    }
    if (options_.web_port) {
        web_ = std::make_unique<WebBoard>(
            machine_, options_.pins.empty() ? default_web_pins() : options_.pins, messages_);
        web_->listen(*options_.web_port);
    }
    // The server uses the target, so the target is declared first and destroyed last. Both go when
    // start() returns, which is why results are copied into run_end_.
    std::unique_ptr<MachineDebugTarget> target;
    std::unique_ptr<GdbServer> server;
    if (options_.gdb_port) {
        target = std::make_unique<MachineDebugTarget>(machine_);
        server = std::make_unique<GdbServer>(*target);
        const std::uint16_t port = server->listen(*options_.gdb_port);
        messages_ << "k60sim: GDB server on 127.0.0.1:" << port
                  << ", waiting for gdb (target remote :" << port << ")" << std::endl;
    }
    if (pty_) {
        messages_ << "k60sim: waiting for a terminal on " << pty_->path() << std::endl;
        pty_->wait_for_terminal();
    }
    if (!server) {
        return Start::run;
    }
    const GdbServer::SessionEnd end = server->serve();
    if (target->exit()) {
        // Nothing runs past the firmware's exit, however the debugger left.
        messages_ << "k60sim: gdb " << session_end_text(end)
                  << "; the firmware had exited: the run is over" << std::endl;
        run_end_ = *target->exit();
        return Start::run_is_over;
    }
    // Reached only if the firmware has not exited: an exit takes precedence over a kill.
    if (end == GdbServer::SessionEnd::killed && target->halted_by()) {
        // A kill is no recovery: the run ends as the stop gdb was told of.
        messages_ << "k60sim: gdb killed the run after it stopped: the run is over" << std::endl;
        run_end_ = *target->halted_by();
        return Start::run_is_over;
    }
    if (end == GdbServer::SessionEnd::killed) {
        messages_ << "k60sim: gdb killed the run" << std::endl;
        return Start::killed;
    }
    messages_ << "k60sim: gdb " << session_end_text(end) << "; the run goes on" << std::endl;
    return Start::run;
}

void Instruments::finish(const RunResult& result) {
    // Taken before the machine runs on below. Resolving "end" later would shift the window by the
    // length of that extra run.
    const Picoseconds end_of_run = machine_.now();
    if (options_.vcd_path.empty() && !options_.svg_path.empty()) {
        // The window is fixed now; the run may go on below.
        const Picoseconds from = options_.window.from.resolve(end_of_run);
        // Replaces the moving bound set by start(). For a window from end to end+1us and a run
        // ending at 10 ms, the old callback would ask at 10.001 ms for history from 10.001 ms
        // only, and the picture could lose its start.
        machine_.keep_history_from([from](Picoseconds) { return from; });
    }
    if (clean_end(result) && (pty_ || options_.waveforms())) {
        // The last character may still be on the line when the core idles.
        const auto& chars = machine_.uart_chars(console_uart);
        // The latest of three times wins: with the run ending at 10 ms, the last character at
        // 10.05 ms and the window at 10.001 ms, the machine runs on to 10.05 ms.
        Picoseconds until = std::max(end_of_run, chars.empty() ? 0 : chars.back().end);
        if (options_.waveforms()) {
            until = std::max(until, options_.window.to.resolve(end_of_run));
        }
        // Besides skipping a needless run, this keeps the unsigned subtraction from wrapping.
        if (until > machine_.now()) {
            const RunResult tail = machine_.run_for(until - machine_.now());
            if (!clean_end(tail)) {
                messages_ << "k60sim: after the run: " << tail.message << std::endl;
            }
        }
    }
    if (pty_) {
        // Comes after the extra run, whose console bytes go to the terminal too.
        pty_->check_written();
    }
    write_waveforms(end_of_run);
}

std::optional<AttachedRun> Instruments::run_attached(std::optional<Picoseconds> run_for) {
    // With both a browser board and a pseudo-terminal, the board controls the run.
    if (web_) {
        return web_->run(run_for);
    }
    if (!pty_) {
        return std::nullopt;
    }
    messages_ << "k60sim: terminal attached: the run goes on, and " << pty_->path()
              << " stays open until the terminal closes it" << std::endl;
    // The qualifier is needed because the member function of the same name hides the free one.
    return tools::run_attached(machine_, *pty_, run_for);
}

void Instruments::close_console() {
    // A terminal that has already gone is not waited for.
    if (pty_ && pty_->terminal_attached()) {
        messages_ << "k60sim: run over; " << pty_->path()
                  << " stays open until the terminal closes it" << std::endl;
        pty_->wait_until_terminal_closes();
    }
}

void Instruments::write_waveforms(Picoseconds end_of_run) {
    if (!options_.waveforms()) {
        return;
    }
    const Picoseconds recorded = machine_.now();
    // Pins can be captured only up to the machine's present time, so both bounds are cut to it.
    // After a fault at 3 ms the default window shrinks to 3 ms to 3 ms, which is empty.
    const Picoseconds from = std::min(options_.window.from.resolve(end_of_run), recorded);
    const Picoseconds to = std::min(options_.window.to.resolve(end_of_run), recorded);
    const std::vector<DrivenPin> pins = chosen_pins(options_);

    if (!options_.vcd_path.empty()) {
        std::vector<DumpedPin> dumped;
        for (const DrivenPin& pin : pins) {
            // Fast clocks are dumped only within the window, to bound the number of edges; other
            // pins cover the whole run.
            dumped.push_back(pin.fast_clock ? DumpedPin{pin, from, to}
                                            : DumpedPin{pin, 0, recorded});
        }
        std::optional<Picoseconds> cut;
        write_file(options_.vcd_path, "VCD", [&](std::ostream& out) {
            cut = write_pin_dump(out, machine_, dumped, recorded, options_.vcd_limit);
        });
        messages_ << "k60sim: wrote " << options_.vcd_path << " (0 to ";
        if (cut) {
            messages_ << format_duration_approximately(*cut) << ", not "
                      << format_duration_approximately(recorded) << ": it reached its limit of "
                      << options_.vcd_limit_text << ", --vcd-limit raises it";
        } else {
            messages_ << format_duration_approximately(recorded);
        }
        messages_ << "; clocks " << describe_window(from, to) << ")" << std::endl;
    }
    if (!options_.svg_path.empty()) {
        // An empty window is an error only for the picture; a VCD asked for as well has been
        // written by now. The test also keeps the subtraction below from wrapping.
        if (from >= to) {
            throw Error("--svg: the window " + format_duration_approximately(from) + " to " +
                        format_duration_approximately(to) + " is empty (the run ended at " +
                        format_duration_approximately(recorded) + ")");
        }
        if (to - from > longest_picture) {
            throw Error("--svg draws at most " + format_duration(longest_picture) + ", not " +
                        format_duration_approximately(to - from) +
                        ": choose a shorter --window, or use --vcd");
        }
        SvgDiagram diagram;
        diagram.title = "k60sim: " + std::filesystem::path(image_).filename().string() + ", " +
                        describe_window(from, to);
        diagram.from = from;
        diagram.to = to;
        for (const DrivenPin& pin : pins) {
            diagram.traces.push_back(capture_pin(machine_, pin, from, to));
            // PTC17 is the console's transmit line, so only its trace, the one just added, gets
            // the characters as labels.
            if (pin.pin == Pin{'C', 17}) {
                diagram.traces.back().labels = character_labels(machine_.uart_chars(console_uart));
            }
        }
        write_file(options_.svg_path, "SVG", [&](std::ostream& out) { write_svg(out, diagram); });
        messages_ << "k60sim: wrote " << options_.svg_path << " (" << describe_window(from, to)
                  << ")" << std::endl;
    }
}

} // namespace k60sim::tools
