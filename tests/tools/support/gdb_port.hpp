// The port of a k60sim started with "--gdb 0": the server picks a free one and
// names it on standard error before it waits for gdb.
#pragma once

#include "support/subprocess.hpp"

#include <cstdint>

namespace tools_test {

// Waits for the server's announcement and returns its port; 0, with a test
// failure added, if the announcement does not come or names no port.
std::uint16_t gdb_server_port(Subprocess& sim);

} // namespace tools_test
