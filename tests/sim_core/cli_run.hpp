// Runs the k60sim tool as a program, its standard output and error captured.
#pragma once

#include "test_images.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace sim_core_test {

// Builds one shell command from an argument list, sends each output stream to its own temporary
// file, and returns the exit status with both files' contents.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

inline std::string quoted(const std::string& argument) {
    std::string text = "'";
    for (char c : argument) {
        // Nothing can be escaped inside single quotes, so a quote closes the text, adds \' and
        // reopens it: it's becomes 'it'\''s'.
        text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return text + "'";
}

inline std::string read_text(const std::string& path) {
    const std::vector<std::uint8_t> bytes = file_bytes(path);
    return {bytes.begin(), bytes.end()};
}

// Output files of their own for each run: CTest runs tests in parallel processes.
inline std::string output_path(const char* stream) {
    // The counter separates calls within one process, as the process id separates processes.
    static unsigned runs = 0;
    return ::testing::TempDir() + "/k60sim_cli_" + std::to_string(getpid()) + "_" +
           std::to_string(runs++) + "." + stream;
}

inline Outcome run_k60sim(const std::vector<std::string>& arguments,
                          const std::string& input = "/dev/null") {
    const std::string out = output_path("stdout");
    const std::string err = output_path("stderr");
    std::string command = quoted(K60SIM_BINARY);
    for (const std::string& argument : arguments) {
        command += " " + quoted(argument);
    }
    command += " >" + quoted(out) + " 2>" + quoted(err) + " <" + quoted(input);
    const int raw = std::system(command.c_str());
    // A shell ended by a signal has no exit code; -1 lies outside 0 to 255. Both files must be
    // read before they are removed.
    Outcome outcome{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_text(out), read_text(err)};
    std::remove(out.c_str());
    std::remove(err.c_str());
    return outcome;
}

} // namespace sim_core_test
