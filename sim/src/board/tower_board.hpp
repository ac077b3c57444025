// The TWR-K60N512 around the chip: its four user LEDs and two push buttons.
// LEDs: PTA11 orange, PTA28 yellow, PTA29 green, PTA10 blue, each lit while
// the chip drives its pin low (the LED's cathode side). Buttons: SW1 on PTA19
// and SW2 on PTE26, pulled up on the board and shorted to ground while
// pressed. Not modelled: the touch pads, the potentiometer, the accelerometer
// and the other boards of the tower.
#pragma once

#include "chip/chip.hpp"
#include "k60sim/types.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace k60sim::board {

struct Led {
    std::string_view name; // "orange"
    Pin pin;
};

struct Button {
    std::string_view name; // "SW1"
    Pin pin;
};

struct LedState {
    bool lit = false;
    std::uint64_t changes = 0; // times it went on or off since power-on
};

std::span<const Led> leds();
std::span<const Button> buttons();
// The button of that name, in any case ("sw1", "SW2"), or nullptr.
const Button* find_button(std::string_view name);

class TowerBoard {
  public:
    // The board's pull-ups hold the buttons' pins high from power-on.
    explicit TowerBoard(Chip& chip);

    // Holds the button down from `at` for `duration`. Presses of one button
    // that overlap (or touch) hold it down until the last of them ends.
    void press(const Button& button, Picoseconds at, Picoseconds duration);
    // Holds the button down (`down`) or lets it go, from `at` on.
    void hold(const Button& button, Picoseconds at, bool down);

    // The LED's state over the whole run (its changes counted through the
    // history), and whether it is lit now (at once, whatever the history holds).
    LedState led(const Led& led) const;
    bool lit_now(const Led& led) const;

  private:
    struct Held {
        Picoseconds from;
        Picoseconds to;
    };
    Chip& chip_;
    // Per button, the times it is held down: sorted, apart from one another.
    std::array<std::vector<Held>, 2> presses_;
};

} // namespace k60sim::board
