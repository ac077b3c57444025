/*
 * Waits for the simulator's announcement on standard error and extracts the port number from it
 * with a regular expression.
 */
#include "support/gdb_port.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace tools_test {

using namespace std::chrono_literals;

std::uint16_t gdb_server_port(Subprocess& sim) {
    EXPECT_TRUE(sim.wait_for_err("waiting for gdb", 10s)) << sim.err();
    std::smatch port;
    // The match refers into this string, so it needs a named copy.
    const std::string err = sim.err();
    if (!std::regex_search(err, port, std::regex("GDB server on 127\\.0\\.0\\.1:([0-9]+)"))) {
        ADD_FAILURE() << err;
        return 0;
    }
    return static_cast<std::uint16_t>(std::stoul(port[1]));
}

} // namespace tools_test
