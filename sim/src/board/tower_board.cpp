#include "board/tower_board.hpp"

#include "text/plain_text.hpp"

#include <array>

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
        if (equals_ignoring_case(button.name, name)) {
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
