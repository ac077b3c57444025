// Reads a Value Change Dump back, independently of the writer: what a viewer would
// see of each wire (by its declared name), in picoseconds.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tools_test {

struct VcdChange {
    std::uint64_t time_ps;
    char value; // '0', '1', 'x', 'z'
};

struct VcdFile {
    std::uint64_t timescale_ps = 0;
    std::uint64_t end_ps = 0;                            // the last time stamp
    std::map<std::string, std::vector<VcdChange>> wires; // by variable name
    std::vector<std::string> errors;                     // anything not understood
};

VcdFile read_vcd(const std::string& path);

} // namespace tools_test
