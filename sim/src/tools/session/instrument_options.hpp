// The command-line options of k60sim's instruments: the console on a
// pseudo-terminal, the waveform files, the time window, the GDB server and the
// board in a browser.
#pragma once

#include "tools/waveform/pin_capture.hpp"
#include "tools/waveform/time_text.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace k60sim::tools {

struct InstrumentOptions {
    bool console_pty = false; // --console pty
    std::string vcd_path;     // --vcd FILE; empty: none
    // --vcd-limit SIZE: the largest VCD file. A window far past the run is 1.6 GB
    // of clock edges per simulated second; the dump stops at the limit.
    std::uint64_t vcd_limit = 100'000'000;
    std::string vcd_limit_text = "100 MB"; // as given, for messages
    std::string svg_path;                  // --svg FILE; empty: none
    // --window FROM:TO: the span of the fast clocks in the VCD and of the SVG
    // picture. By default the microsecond after the run, when the idle chip shows
    // its clocks and the PWM.
    TimeWindow window{{true, false, 0}, {true, false, microseconds(1)}};
    std::vector<DrivenPin> pins;           // --pins LIST; empty: every driven pin
    std::optional<std::uint16_t> gdb_port; // --gdb PORT; 0: any free port
    std::optional<std::uint16_t> web_port; // --web PORT; 0: any free port

    bool waveforms() const { return !vcd_path.empty() || !svg_path.empty(); }
};

// Takes one instrument option, e.g. name "--vcd" with value "boot.vcd". Returns
// false if `name` is not an instrument option; throws Error with a one-line reason
// for a bad value.
bool parse_instrument_option(std::string_view name, std::string_view value,
                             InstrumentOptions& options);

// Throws Error if a bound of the window relative to the end of the run would not
// fit in simulated time for a run that ends as late as `latest_end`.
void check_window_fits(const InstrumentOptions& options, Picoseconds latest_end);

} // namespace k60sim::tools
