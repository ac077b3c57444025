// The instruments around one k60sim run: what each does before the run (the
// console's pseudo-terminal waits for a terminal, the GDB server for a debugger),
// during it (console bytes go to the terminal as the UART sends them) and after it
// (the waveform files are written). The board in a browser serves its page
// from before the run to its end.
#pragma once

#include "k60sim/machine.hpp"
#include "tools/session/attached_run.hpp"
#include "tools/session/instrument_options.hpp"

#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace k60sim::tools {

class PtyConsole;
class WebBoard;

class Instruments {
  public:
    // `image` names the picture; `messages` (standard error) is where the
    // instruments say what they are doing.
    Instruments(Machine& machine, InstrumentOptions options, std::string image,
                std::ostream& messages);
    ~Instruments();
    Instruments(const Instruments&) = delete;
    Instruments& operator=(const Instruments&) = delete;

    enum class Start {
        run,         // the run is to be made (or goes on after the debugger)
        killed,      // the debugger killed the target: there is no run
        run_is_over, // the firmware exited while the debugger had it: see run_end()
    };
    // Before the run: opens the pseudo-terminal (which then takes the console) and
    // the GDB port and says where they are, waits for the terminal, then serves the
    // debugger until it detaches. Throws Error.
    Start start();
    // After Start::run_is_over: how the run ended (StopReason::exited).
    const RunResult& run_end() const { return run_end_; }

    // The run itself while the console is on a pseudo-terminal: it goes on while
    // the terminal is attached (attached_run.hpp), up to `run_for` if given; or
    // while the board is in a browser, until the page's Stop (web_board.hpp),
    // which terminal_closed then reports. nullopt without either: the caller
    // runs the machine.
    std::optional<AttachedRun> run_attached(std::optional<Picoseconds> run_for);

    // After the run: lets the idle chip run on until the console line is quiet and
    // the window has passed (not after a diagnosis or a fault), then writes the
    // waveform files. Throws Error if a file or the console's terminal cannot be
    // written.
    void finish(const RunResult& result);

    // Last: holds the pseudo-terminal until the terminal closes it, so that it can
    // read everything.
    void close_console();

  private:
    void write_waveforms(Picoseconds end_of_run);

    Machine& machine_;
    InstrumentOptions options_;
    std::string image_;
    std::ostream& messages_;
    std::unique_ptr<PtyConsole> pty_;
    std::unique_ptr<WebBoard> web_;
    RunResult run_end_{StopReason::idle, {}};
};

} // namespace k60sim::tools
