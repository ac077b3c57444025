// The host CPU that an interactive session costs while it waits for input:
// k60sim runs an image with its console on a pseudo-terminal, a terminal is
// attached and types nothing, and the process's CPU time is read from
// /proc/PID/schedstat over a span of wall time.
#pragma once

#include <optional>
#include <string>

namespace k60sim::bench {

// The share of one core (0..1) that `k60sim IMAGE --console pty` uses over
// `seconds` of waiting, or nullopt with `error` set.
std::optional<double> attached_cpu_share(const std::string& k60sim, const std::string& image,
                                         double seconds, std::string& error);

} // namespace k60sim::bench
