// Runs a program as a user would from a shell, with its output captured and a
// time limit, so that a hang or a crash is a test failure and not a stuck suite.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace robustness {

struct ProcessResult {
    int exit_status = -1; // valid when the program exited
    int signal = 0;       // the signal that ended it, 0 if it exited
    bool timed_out = false;
    std::string out; // standard output
    std::string err; // standard error
};

// Runs `argv` (argv[0] a path) with `environment` added to the current one.
// Throws std::runtime_error if the program cannot be started.
ProcessResult run_process(const std::vector<std::string>& argv,
                          std::chrono::milliseconds limit = std::chrono::seconds(30),
                          const std::vector<std::string>& environment = {});

} // namespace robustness
