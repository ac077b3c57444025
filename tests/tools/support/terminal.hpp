// A test's side of a serial line: a pseudo-terminal opened as picocom or screen
// open a serial port, and reading what arrives on it.
#pragma once

#include <cstddef>
#include <string>

namespace tools_test {

// Opens `path` read-write, not as the controlling terminal, non-blocking, and sets
// the line to 115200 baud, 8 data bits, no parity, one stop bit, raw. Returns the
// file descriptor, or a negative value if the open fails.
int open_like_a_terminal(const std::string& path);

// Reads until `count` bytes came or the line stays silent for two seconds.
std::string read_terminal(int fd, std::size_t count);

} // namespace tools_test
