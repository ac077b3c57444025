/*
 * Words the position suffix of a report from the clock and the symbol table, and collects report
 * lines up to a fixed limit, handing each stored line to the listener as well.
 */
#include "core/diagnostics.hpp"

#include "text/duration_text.hpp"
#include "text/hex_text.hpp"

namespace k60sim::core {

std::string Diagnostics::where(std::uint32_t pc) const {
    std::string text = " (at " + format_time(clock_.now());
    if (pc != no_pc) {
        text += ", pc " + hex32(pc);
        const std::string function = symbols_.function_at(pc);
        if (!function.empty()) {
            text += " in " + function;
        }
    }
    return text + ")";
}

void Diagnostics::note(const std::string& line) {
    // The closing line is stored too, so the list ends at max_notes + 1 entries; later calls only
    // count.
    if (notes_.size() >= max_notes) {
        ++suppressed_;
        if (suppressed_ == 1) {
            const std::string last =
                "further reports suppressed after " + std::to_string(max_notes);
            notes_.push_back(last);
            if (listener_) {
                listener_(last);
            }
        }
        return;
    }
    notes_.push_back(line);
    if (listener_) {
        listener_(line);
    }
}

} // namespace k60sim::core
