/*
 * Turns the text of a time window into two bounds and a window back into text. A bound relative to
 * the end stays symbolic, as flags and an offset, until resolve() is given the moment the run
 * ended. before() can therefore order two bounds while that moment is still unknown.
 */
#include "tools/waveform/time_text.hpp"

#include "k60sim/error.hpp"
#include "text/plain_text.hpp"

#include <limits>

namespace k60sim::tools {
namespace {

std::optional<TimeBound> parse_bound(std::string_view text) {
    text = trim_blanks(text);
    TimeBound bound;
    // "end" alone is the end with offset 0; anything after it must start with a sign. "end-100us"
    // sets `negative` and leaves "100us" to parse_duration.
    if (text.size() >= 3 && equals_ignoring_case(text.substr(0, 3), "end")) {
        bound.from_end = true;
        text = trim_blanks(text.substr(3));
        if (text.empty()) {
            return bound;
        }
        if (text.front() != '+' && text.front() != '-') {
            return std::nullopt;
        }
        bound.negative = text.front() == '-';
        text.remove_prefix(1);
    }
    const auto offset = parse_duration(text);
    if (!offset) {
        return std::nullopt;
    }
    bound.offset = *offset;
    return bound;
}

} // namespace

std::string describe_window(Picoseconds from, Picoseconds to) {
    const Picoseconds length = to > from ? to - from : 0;
    Picoseconds resolution = 1;
    // Ends at a power of ten between a hundredth and a tenth of the length: 400'000 gives 10'000.
    // Lengths below 100 keep the start exact.
    while (resolution * 100 <= length) {
        resolution *= 10;
    }
    const Picoseconds start = (from + resolution / 2) / resolution * resolution;
    return format_duration(length) + " from " + format_duration(start);
}

bool TimeBound::fits(Picoseconds end) const {
    return !from_end || negative || offset <= std::numeric_limits<Picoseconds>::max() - end;
}

Picoseconds TimeBound::resolve(Picoseconds end) const {
    if (!from_end) {
        return offset;
    }
    if (negative) {
        // A run shorter than the offset starts the window at time 0 instead of wrapping below it.
        return offset > end ? 0 : end - offset;
    }
    if (!fits(end)) {
        throw Error("the run ended at " + format_duration(end) + ": end+" +
                    format_duration(offset) + " does not fit in simulated time");
    }
    return end + offset;
}

bool TimeBound::before(const TimeBound& other) const {
    if (negative != other.negative) {
        // END-0 and END+0 are the same moment, so neither is before the other.
        return negative && (offset != 0 || other.offset != 0); // END-a before END+b
    }
    return negative ? offset > other.offset : offset < other.offset;
}

std::optional<TimeWindow> parse_time_window(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    const auto from = parse_bound(text.substr(0, colon));
    const auto to = parse_bound(text.substr(colon + 1));
    if (!from || !to) {
        return std::nullopt;
    }
    return TimeWindow{*from, *to};
}

} // namespace k60sim::tools
