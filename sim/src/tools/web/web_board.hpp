// The board in a browser (k60sim --web): serves the page (web_server.hpp) and
// runs the machine at the wall clock's pace while pages watch it. After each
// slice of simulated time the pages get the console bytes and, when something
// changed (and at least every state_interval for the clock), the board's state:
// its LEDs, the watched pins, PTC1's PWM, the clocks and the simulated time
// with its speed against the wall clock. The pages press and let go of the
// buttons, type into the console, pause, resume, reset (with a reset cause
// they choose) and stop the run. A page that goes away lets go of the buttons
// it held.
//
// The run catches up with the wall clock in slices of web_slice (and never more
// than 10 ms of simulated time at once, so that a busy firmware, slower than
// real time, still takes the pages' commands promptly): a pin's change reaches
// the page a few milliseconds after the simulation made it. In between the
// process sleeps in the server's wait, so an idle core costs almost nothing.
#pragma once

#include "k60sim/machine.hpp"
#include "tools/session/attached_run.hpp"
#include "tools/waveform/pin_capture.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace k60sim::tools {

class WebServer;

inline constexpr Picoseconds web_slice = milliseconds(5);
inline constexpr auto state_interval = std::chrono::milliseconds(100);

// The pins the page shows when --pins names none: the console's lines, the
// PWM, the LEDs and the buttons.
std::vector<DrivenPin> default_web_pins();

class WebBoard {
  public:
    // Takes the machine's console. `pins`: the pins panel's pins.
    WebBoard(Machine& machine, std::vector<DrivenPin> pins, std::ostream& messages);
    ~WebBoard();
    WebBoard(const WebBoard&) = delete;
    WebBoard& operator=(const WebBoard&) = delete;

    // Listens on 127.0.0.1:`port` (0: any free one) and says where on `messages`.
    // Throws Error.
    void listen(std::uint16_t port);

    // The run: goes on until a page's Stop, `run_for` (nullopt: no bound) or the
    // firmware stops it (a diagnosis, a fault); terminal_closed then means Stop.
    AttachedRun run(std::optional<Picoseconds> run_for);

  private:
    void take_command(std::string_view command);
    void apply_commands();
    void publish(bool force);
    std::string state_text(bool with_clock) const;
    void flush_for(std::chrono::milliseconds most);

    using Clock = std::chrono::steady_clock;

    Machine& machine_;
    std::vector<DrivenPin> pins_;
    std::ostream& messages_;
    std::unique_ptr<WebServer> server_;
    std::deque<std::string> commands_;
    std::vector<std::string> held_; // buttons a page holds down
    std::vector<std::uint8_t> typed_;
    std::string console_; // bytes sent since the last slice
    bool paused_ = false;
    bool stop_ = false;
    std::string ended_;                // why the run ended, once it has
    Clock::time_point anchor_wall_;    // the wall time at which ...
    Picoseconds anchor_simulated_ = 0; // ... simulated time was this
    std::int64_t anchor_epoch_ms_ = 0; // anchor_wall_ on the system clock
    Clock::time_point speed_wall_;     // the start of the speed's window
    Picoseconds speed_simulated_ = 0;
    double speed_ = 0;
    std::array<Picoseconds, 4> led_changed_{}; // the last change seen of each LED
    Picoseconds edges_seen_until_ = 0;
    std::string last_state_; // the last published, without the clock
    Clock::time_point last_publish_;
};

} // namespace k60sim::tools
