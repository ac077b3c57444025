#include "board/tower_board.hpp"

#include <array>
#include <cctype>

namespace k60sim::board {
namespace {

constexpr std::array<Led, 4> board_leds{{
    {"orange", {'A', 11}},
    {"yellow", {'A', 28}},
    {"green", {'A', 29}},
    {"blue", {'A', 10}},
}};

constexpr std::array<Button, 2> board_buttons{{
    {"SW1", {'A', 19}},
    {"SW2", {'E', 26}},
}};

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

bool lit(const PinState& state) {
    return state.driven && !state.level;
}

} // namespace

std::span<const Led> leds() {
    return board_leds;
}

std::span<const Button> buttons() {
    return board_buttons;
}

const Button* find_button(std::string_view name) {
    for (const Button& button : board_buttons) {
        if (same_name(button.name, name)) {
            return &button;
        }
    }
    return nullptr;
}

TowerBoard::TowerBoard(Chip& chip) : chip_(chip) {
    for (const Button& button : board_buttons) {
        chip_.hold_pin(button.pin, 0, true);
    }
}

void TowerBoard::press(const Button& button, Picoseconds at, Picoseconds duration) {
    chip_.hold_pin(button.pin, at, false);
    chip_.hold_pin(button.pin, at + duration, true);
}

void TowerBoard::hold(const Button& button, Picoseconds at, bool down) {
    chip_.hold_pin(button.pin, at, !down);
}

bool TowerBoard::lit_now(const Led& led) const {
    const std::vector<PinState>& history = chip_.pin_history(led.pin);
    return lit(history.empty() ? chip_.pin_past(led.pin).state : history.back());
}

LedState TowerBoard::led(const Led& led) const {
    // The changes a bounded history forgot are counted in its past.
    const PinPast& past = chip_.pin_past(led.pin);
    LedState state;
    state.lit = lit(past.state);
    state.changes = past.driven_low_changes;
    for (const PinState& change : chip_.pin_history(led.pin)) {
        if (lit(change) != state.lit) {
            state.lit = lit(change);
            ++state.changes;
        }
    }
    return state;
}

} // namespace k60sim::board
