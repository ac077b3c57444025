/*
 * Runs a simulated machine at the pace of the wall clock while web pages watch and operate it. The
 * server's handlers only queue commands and typed bytes; run() applies them between two slices of
 * simulation, so the machine never changes in the middle of a slice. In the other direction the
 * console listener gathers output, which publish() sends along with the board's state. Pacing
 * rests on an anchor, a pair of wall and simulated time taken together, which is renewed after a
 * pause or when the run falls too far behind.
 */
#include "tools/web/web_board.hpp"

#include "tools/web/page_files.hpp"
#include "tools/web/web_server.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

namespace k60sim::tools {
namespace {

constexpr unsigned console_uart = 3;
// All bits set, the far end used when no run time is given, so that the same comparisons serve
// both cases.
constexpr Picoseconds never_ends = ~Picoseconds{0};
// Behind the wall clock by more than this (a firmware too busy to simulate at
// its pace), the run forgets the debt instead of racing to make it up later.
constexpr Picoseconds largest_debt = milliseconds(200);
// The most one slice runs while catching up: the pages' commands wait no
// longer than this takes (a busy firmware simulates slower than real time).
constexpr Picoseconds longest_slice = milliseconds(10);
// How long the speed is measured over.
constexpr auto speed_window = std::chrono::milliseconds(500);
// How long the pages still get what is queued once the run is over.
constexpr auto final_flush = std::chrono::milliseconds(300);

struct ResetCauseName {
    std::string_view name;
    ResetCause cause;
};

// The causes the page offers, by the names of --reset-cause.
constexpr std::array<ResetCauseName, 9> reset_causes{{
    {"external-pin", ResetCause::external_pin},
    {"power-on", ResetCause::power_on},
    {"watchdog", ResetCause::watchdog},
    {"loss-of-clock", ResetCause::loss_of_clock},
    {"low-voltage", ResetCause::low_voltage},
    {"llwu", ResetCause::llwu},
    {"software", ResetCause::software},
    {"core-lockup", ResetCause::core_lockup},
    {"jtag", ResetCause::jtag},
}};

// A slice that used up its time or found the machine idle is normal here. Every other reason ends
// the whole run.
bool goes_on(const RunResult& result) {
    return result.reason == StopReason::time_limit || result.reason == StopReason::idle;
}

std::string pin_name(Pin pin) {
    return "PT" + std::string(1, pin.port) + std::to_string(pin.number);
}

void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            // Six characters and the terminating zero fit.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    out += '"';
}

// The value must be finite, since JSON has no form for infinity or NaN.
std::string number_text(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

} // namespace

std::vector<DrivenPin> default_web_pins() {
    std::vector<DrivenPin> pins;
    for (const std::string_view name :
         {"ptc1", "ptc17", "ptc16", "pta11", "pta28", "pta29", "pta10", "pta19", "pte26"}) {
        // The result is used unchecked, so each name in the list must be one that driven_pin()
        // knows.
        pins.push_back(*driven_pin(name));
    }
    return pins;
}

WebBoard::WebBoard(Machine& machine, std::vector<DrivenPin> pins, std::ostream& messages)
    : machine_(machine), pins_(std::move(pins)), messages_(messages) {
    // The handlers capture `this`, so the board must stay at its address while the server lives.
    server_ = std::make_unique<WebServer>(
        page_files(),
        WebServer::Handlers{[this](std::string_view command) { commands_.emplace_back(command); },
                            [this](std::span<const std::uint8_t> typed) {
                                typed_.insert(typed_.end(), typed.begin(), typed.end());
                            },
                            [this] {
                                // Queues the releases instead of carrying them out, because
                                // take_command() changes held_, which this loop is walking
                                // through.
                                for (const std::string& button : held_) {
                                    commands_.push_back("release " + button);
                                }
                            }});
    machine_.set_console_listener(
        [this](std::uint8_t byte) { console_ += static_cast<char>(byte); });
}

// Defined here because destroying the server takes the complete type WebServer.
WebBoard::~WebBoard() = default;

void WebBoard::listen(std::uint16_t port) {
    const std::uint16_t chosen = server_->listen(port);
    // Names the port the server returned, not the one asked for. std::endl flushes, so the address
    // is readable before the run starts.
    messages_ << "k60sim: the board is on http://127.0.0.1:" << chosen << "/" << std::endl;
}

// Splits at the first space only, so an argument may contain spaces itself. "pause" has none and
// gets an empty argument.
void WebBoard::take_command(std::string_view command) {
    const std::size_t space = command.find(' ');
    const std::string_view verb = command.substr(0, space);
    const std::string_view argument =
        space == std::string_view::npos ? std::string_view{} : command.substr(space + 1);
    try {
        if (verb == "press" || verb == "release") {
            const bool down = verb == "press";
            machine_.hold_button(argument, down);
            // Removing the name first keeps each button in held_ at most once, even if two presses
            // arrive without a release. If hold_button() throws, held_ stays as it was.
            std::erase(held_, argument);
            if (down) {
                held_.emplace_back(argument);
            }
        } else if (verb == "pause") {
            paused_ = true;
        } else if (verb == "resume") {
            paused_ = false;
        } else if (verb == "stop") {
            stop_ = true;
        } else if (verb == "reset") {
            // An empty or unknown cause counts as the external pin, here and in the message.
            const auto found = std::find_if(reset_causes.begin(), reset_causes.end(),
                                            [&](const auto& c) { return c.name == argument; });
            machine_.reset(found == reset_causes.end() ? ResetCause::external_pin : found->cause);
            messages_ << "k60sim: reset from the page ("
                      << (found == reset_causes.end() ? "external-pin" : found->name) << ")"
                      << std::endl;
        } else {
            messages_ << "k60sim: the page sent an unknown command '" << std::string(verb) << "'"
                      << std::endl;
        }
    } catch (const Error& e) {
        // A command the machine refuses is reported and dropped; the run goes on.
        messages_ << "k60sim: the page's command '" << std::string(command) << "': " << e.what()
                  << std::endl;
    }
}

void WebBoard::apply_commands() {
    while (!commands_.empty()) {
        // Taken off the queue before it is carried out, so a command that fails is not tried
        // again.
        const std::string command = std::move(commands_.front());
        commands_.pop_front();
        take_command(command);
    }
    // Typed bytes follow the commands, so after a reset in the same round they reach the machine
    // that has been reset.
    if (!typed_.empty()) {
        machine_.send_to_uart(console_uart, typed_, machine_.now());
        typed_.clear();
    }
}

// The state as one JSON object. Without the clock it leaves out time, speed and origin, which move
// while nothing on the board does, so that publish() can compare two states as text.
std::string WebBoard::state_text(bool with_clock) const {
    const BoardNow board = machine_.board_now();
    const Clocks clocks = machine_.clocks();
    std::string out = "{\"type\":\"state\",\"paused\":";
    out += paused_ ? "true" : "false";
    out += ",\"ended\":";
    append_json_string(out, ended_);
    out += ",\"leds\":[";
    const auto& leds = board.leds;
    for (std::size_t i = 0; i < leds.size(); ++i) {
        out += i == 0 ? "{" : ",{";
        out += "\"name\":";
        append_json_string(out, leds[i].name);
        out += ",\"pin\":\"" + pin_name(leds[i].pin) + "\",\"lit\":";
        out += leds[i].lit ? "true" : "false";
        out += ",\"changed_ps\":" + std::to_string(led_changed_[i]) + "}";
    }
    out += "],\"pins\":[";
    const Picoseconds now = machine_.now();
    for (std::size_t i = 0; i < pins_.size(); ++i) {
        // An empty span at the present: only its initial level is wanted, which is the pin's level
        // now.
        const PinTrace trace = capture_pin(machine_, pins_[i], now, now);
        out += i == 0 ? "{" : ",{";
        out += "\"pin\":\"" + pin_name(pins_[i].pin) + "\",\"caption\":";
        append_json_string(out, pins_[i].caption);
        out += ",\"level\":";
        out += trace.initial_level ? "1}" : "0}";
    }
    out += "],\"pwm\":{\"hz\":" + number_text(board.pwm_frequency_hz) +
           ",\"duty\":" + number_text(board.pwm_duty) + "}";
    out += ",\"clocks\":{\"mcgout\":" + std::to_string(clocks.mcgout_hz) +
           ",\"core\":" + std::to_string(clocks.core_hz) +
           ",\"bus\":" + std::to_string(clocks.bus_hz) +
           ",\"flexbus\":" + std::to_string(clocks.flexbus_hz) +
           ",\"flash\":" + std::to_string(clocks.flash_hz) + "}";
    if (with_clock) {
        // The origin is the wall time at which simulated time 0 would have fallen at the current
        // pace. An anchor at 5000 ms of wall time and 1200 ms simulated gives 3800, so an LED
        // change at 1500 ms was due at 5300.
        out += ",\"time_ps\":" + std::to_string(now) + ",\"speed\":" + number_text(speed_) +
               ",\"origin_ms\":" +
               std::to_string(anchor_epoch_ms_ -
                              static_cast<std::int64_t>(anchor_simulated_ / milliseconds(1)));
    }
    out += "}";
    return out;
}

// Console output goes out on every call. The state goes out at once when something other than the
// clock changed, and otherwise once per state_interval to keep the clock moving.
void WebBoard::publish(bool force) {
    if (!console_.empty()) {
        server_->publish_console(std::span<const std::uint8_t>(
            reinterpret_cast<const std::uint8_t*>(console_.data()), console_.size()));
        console_.clear();
    }
    // The LEDs' last changes, for a page that measures how far it lags.
    const Picoseconds now = machine_.now();
    // Looks only at the time since the last call, so no stretch is searched twice, and while
    // paused there is nothing to search. An LED without a new edge keeps its earlier time.
    if (now > edges_seen_until_) {
        const auto leds = machine_.board_now().leds;
        for (std::size_t i = 0; i < leds.size(); ++i) {
            const auto edges = machine_.pin_edges(leds[i].pin, edges_seen_until_, now);
            if (!edges.empty()) {
                led_changed_[i] = edges.back().time;
            }
        }
    }
    edges_seen_until_ = now;
    std::string without_clock = state_text(false);
    const Clock::time_point wall = Clock::now();
    if (force || without_clock != last_state_ || wall - last_publish_ >= state_interval) {
        server_->publish_state(state_text(true));
        // Stores the text without the clock; with it, the next comparison would differ after every
        // slice.
        last_state_ = std::move(without_clock);
        last_publish_ = wall;
    }
}

// Keeps serving until the time is up, since one wait() may come back sooner.
void WebBoard::flush_for(std::chrono::milliseconds most) {
    const Clock::time_point until = Clock::now() + most;
    while (Clock::now() < until) {
        server_->wait(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()));
    }
}

AttachedRun WebBoard::run(std::optional<Picoseconds> run_for) {
    // The run time counts from the machine's present, which need not be 0.
    const Picoseconds end = run_for ? machine_.now() + *run_for : never_ends;
    // Pacing from here on: simulated time now is due at the wall time now.
    const auto anchor = [this] {
        // These three must be read together: pacing uses the first two, and the origin sent to the
        // pages uses the last two.
        anchor_wall_ = Clock::now();
        anchor_simulated_ = machine_.now();
        anchor_epoch_ms_ = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
    };
    const auto restart_speed = [this] {
        speed_wall_ = Clock::now();
        speed_simulated_ = machine_.now();
    };
    anchor();
    restart_speed();
    machine_.set_uart_input_open(console_uart, true);
    AttachedRun outcome{{StopReason::time_limit, {}}, false};
    while (true) {
        server_->poll();
        // Read before the commands are applied, so that a resume in this round is still seen as
        // the end of a pause.
        const bool was_paused = paused_;
        apply_commands();
        if (stop_) {
            outcome.terminal_closed = true;
            ended_ = "stopped from the page";
            break;
        }
        if (machine_.now() >= end) {
            ended_ = "the run time is over";
            break;
        }
        // Moves the anchor along with the pause. Otherwise the paused time would count as debt
        // once the run resumes.
        if (paused_ || was_paused) {
            anchor();
            restart_speed();
            speed_ = paused_ ? 0 : speed_;
        }
        if (paused_) {
            publish(false);
            server_->wait(state_interval);
            continue;
        }
        const Clock::time_point wall = Clock::now();
        // Where simulated time should be by now, nanoseconds times 1000 being picoseconds. With
        // the anchor at 2 ms simulated and 3 ms of wall time gone, that is 5 ms.
        const Picoseconds paced =
            anchor_simulated_ +
            static_cast<Picoseconds>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(wall - anchor_wall_).count()) *
                1000;
        Picoseconds behind = paced > machine_.now() ? paced - machine_.now() : 0;
        // 250 ms behind, for example, is written off: the present becomes the new anchor and the
        // run carries on from there at normal pace.
        if (behind > largest_debt) {
            anchor();
            behind = 0;
        }
        if (wall - speed_wall_ >= speed_window) {
            const double seconds = std::chrono::duration<double>(wall - speed_wall_).count();
            // Simulated seconds per wall second: 0.25 s simulated in 0.5 s gives 0.5.
            speed_ = static_cast<double>(machine_.now() - speed_simulated_) /
                     static_cast<double>(picoseconds_per_second) / seconds;
            speed_wall_ = wall;
            speed_simulated_ = machine_.now();
        }
        if (behind >= web_slice) {
            // 35 ms behind is caught up in slices of at most 10 ms, with the server polled between
            // them. The last term keeps a slice from running past the end; it is above zero
            // because the end was checked earlier in this round.
            const RunResult slice =
                machine_.run_for(std::min({behind, longest_slice, end - machine_.now()}));
            if (!goes_on(slice)) {
                outcome.result = slice;
                ended_ = slice.message.empty() ? "the firmware ended the run" : slice.message;
                break;
            }
            publish(false);
            // No waiting here: the next round checks at once whether the run is still behind.
            continue;
        }
        publish(false);
        const Picoseconds wait = web_slice - behind;
        // Rounded up to whole milliseconds, so 1.2 ms waits 2. Rounding down could give 0 and keep
        // the loop spinning.
        server_->wait(std::chrono::milliseconds((wait + milliseconds(1) - 1) / milliseconds(1)));
    }
    machine_.set_uart_input_open(console_uart, false);
    speed_ = 0;
    // Forced, so the pages get the reason for the end and the speed of 0 whatever was sent last.
    // It has to come before the flush, which gives the server time to deliver it.
    publish(true);
    flush_for(final_flush);
    return outcome;
}

} // namespace k60sim::tools
