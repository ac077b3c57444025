#include "board/tower_board.hpp"

#include "text/plain_text.hpp"

#include <algorithm>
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

// A pin that stops being driven darkens the LED, whatever its level.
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

// The pin changes the new press adds to those already asked for: the button
// goes down where the press starts outside every other (after a release at
// that time: the later change wins) and up where it ends outside every other.
void TowerBoard::press(const Button& button, Picoseconds at, Picoseconds duration) {
    const Picoseconds end = at + duration;
    std::vector<Held>& held = presses_[static_cast<std::size_t>(&button - board_buttons.data())];
    Picoseconds cursor = at;
    for (const Held& other : held) {
        if (other.to < cursor) {
            continue;
        }
        if (other.from > end) {
            break;
        }
        if (other.from > cursor) {
            chip_.hold_pin(button.pin, cursor, false); // down until the other press goes on
        }
        cursor = std::max(cursor, other.to);
    }
    if (cursor < end) {
        chip_.hold_pin(button.pin, cursor, false);
        chip_.hold_pin(button.pin, end, true);
    }
    // The new press joins those it overlaps or touches.
    Held joined{at, end};
    std::vector<Held> kept;
    for (const Held& other : held) {
        if (other.to < joined.from || other.from > joined.to) {
            kept.push_back(other);
        } else {
            joined = {std::min(joined.from, other.from), std::max(joined.to, other.to)};
        }
    }
    kept.insert(std::upper_bound(kept.begin(), kept.end(), joined.from,
                                 [](Picoseconds t, const Held& h) { return t < h.from; }),
                joined);
    held = std::move(kept);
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
        // Entries that leave the LED as it was add nothing: starting dark with 2 changes, driven
        // low, low, high gives 3, 3, 4.
        if (lit(change) != state.lit) {
            state.lit = lit(change);
            ++state.changes;
        }
    }
    return state;
}

} // namespace k60sim::board
