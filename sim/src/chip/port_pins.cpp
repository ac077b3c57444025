/*
 * Outside holds wait in a time-sorted queue until take_outside_changes moves the due ones into
 * held_; settle then combines held_ with the chip's controls into now_, history_ and seen_. Taking
 * a hold therefore changes no level until the caller settles that pin's port. The per-pin arrays
 * share one flat index, while seen_ keeps one bit mask per port. Queries report what the last
 * settle left, and edges relies on past_ for the state before the oldest kept change.
 */
#include "chip/port_pins.hpp"

#include "chip/pin_levels.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace k60sim {

namespace {

// A pin that the board or a pull holds low does not count, as the chip is not driving it.
bool driven_low(const PinState& state) {
    return state.driven && !state.level;
}

} // namespace

PortPins::PortPins() = default;

std::optional<unsigned> PortPins::port_index(char letter) {
    if (letter < 'A' || letter >= 'A' + static_cast<char>(ports)) {
        return std::nullopt;
    }
    return static_cast<unsigned>(letter - 'A');
}

unsigned PortPins::index(Pin pin) {
    const std::optional<unsigned> port = port_index(pin.port);
    if (!port || pin.number >= pins_per_port) {
        throw std::out_of_range(std::string("no pin PT") + pin.port + std::to_string(pin.number));
    }
    // PTB3 gives 1 * 32 + 3 = 35; dividing by 32 gives back the port.
    return *port * pins_per_port + pin.number;
}

void PortPins::hold_from_outside(Pin pin, Picoseconds at, std::optional<bool> level) {
    const OutsideChange change{at, index(pin), level};
    // After every change at the same time: the later call wins.
    const auto place =
        std::upper_bound(pending_.begin(), pending_.end(), at,
                         [](Picoseconds t, const OutsideChange& c) { return t < c.at; });
    pending_.insert(place, change);
}

std::optional<Picoseconds> PortPins::next_outside_change() const {
    if (pending_.empty()) {
        return std::nullopt;
    }
    return pending_.front().at;
}

bool PortPins::outside_change_ahead(unsigned port) const {
    return std::any_of(pending_.begin(), pending_.end(), [port](const OutsideChange& change) {
        return change.pin / pins_per_port == port;
    });
}

std::vector<Picoseconds> PortPins::take_outside_changes(Picoseconds now) {
    std::vector<Picoseconds> times;
    std::size_t taken = 0;
    for (; taken < pending_.size() && pending_[taken].at <= now; ++taken) {
        // If several due changes concern one pin, only the last stays in held_. A press at 100 and
        // a release at 200 taken together at 250 leave just the release for settle, so a caller
        // that needs both levels must take and settle at each time.
        held_[pending_[taken].pin] = pending_[taken].level;
        times.push_back(pending_[taken].at);
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(taken));
    return times;
}

std::uint32_t PortPins::settle(unsigned port, Picoseconds now,
                               const std::array<PinControl, pins_per_port>& controls) {
    std::uint32_t seen = 0;
    for (unsigned number = 0; number < pins_per_port; ++number) {
        const PinControl& control = controls[number];
        const unsigned i = port * pins_per_port + number;
        bool level = false;
        // A hold on an output pin is ignored but stays in held_, so it takes effect once the pin
        // stops being an output.
        if (control.output) {
            level = control.output_level;
        } else if (held_[i]) {
            level = *held_[i];
        } else if (control.pull) {
            level = control.pull_up;
        }
        PinState& state = now_[i];
        // A change of driver alone is recorded too, because the driven-low count depends on it.
        if (state.level != level || state.driven != control.output) {
            state = {now, level, control.output};
            auto& record = history_[i];
            // Keeps times unique within the record. A pin going high and back low at one instant
            // leaves an entry that repeats the previous level, which edges drops.
            if (!record.empty() && record.back().time == now) {
                record.back() = state; // several changes at one instant: the last counts
            } else {
                record.push_back(state, now,
                                 [&past = past_[i]](std::span<const PinState> forgotten) {
                                     for (const PinState& change : forgotten) {
                                         // Each forgotten change is compared with the one before
                                         // it: from undriven, driven low then driven high counts
                                         // 2.
                                         if (driven_low(change) != driven_low(past.state)) {
                                             ++past.driven_low_changes;
                                         }
                                         past.state = change;
                                     }
                                 });
            }
        }
        if (control.input && level) {
            seen |= 1u << number;
        }
    }
    // Before 0110 and now 0011 gives 0101: pins 0 and 2 changed.
    const std::uint32_t changed = seen ^ seen_[port];
    seen_[port] = seen;
    return changed;
}

void PortPins::forget_inputs() {
    // Levels, outside holds and histories survive.
    seen_.fill(0);
}

bool PortPins::level(Pin pin) const {
    return now_[index(pin)].level;
}

const std::vector<PinState>& PortPins::history(Pin pin) const {
    return history_[index(pin)].entries();
}

const PinPast& PortPins::past(Pin pin) const {
    return past_[index(pin)];
}

void PortPins::follow(const HistoryPolicy* policy) {
    for (auto& record : history_) {
        record.follow(policy);
    }
}

std::size_t PortPins::history_entries() const {
    std::size_t entries = 0;
    for (const auto& record : history_) {
        entries += record.size();
    }
    return entries;
}

// From the first change at or after `from`, found by its time: a window late
// in a long history costs its own edges, not the history's.
std::vector<PinEdge> PortPins::edges(Pin pin, Picoseconds from, Picoseconds to) const {
    const std::vector<PinState>& record = history(pin);
    const auto first =
        std::lower_bound(record.begin(), record.end(), from,
                         [](const PinState& state, Picoseconds time) { return state.time < time; });
    // With changes to high at 100 and low at 300, the window [200, 400) starts high and yields one
    // edge, at 300.
    PinLevels window(from, to,
                     first == record.begin() ? past(pin).state.level : (first - 1)->level);
    for (auto state = first; state != record.end() && !window.past_window(state->time); ++state) {
        window.set(state->time, state->level);
    }
    return window.take();
}

} // namespace k60sim
