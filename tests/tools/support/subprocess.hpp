// Runs a program for a test as a user would from a shell: arguments, its standard
// output and error captured, its exit status. Used to drive k60sim, gdb-multiarch,
// sigrok-cli and openocd.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tools_test {

struct Finished {
    int status = -1; // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// Runs to the end; stdin is /dev/null. Kills it after `timeout`.
Finished run(const std::vector<std::string>& argv,
             std::chrono::milliseconds timeout = std::chrono::seconds(60));

// A program that runs beside the test, read from while it runs.
class Subprocess {
  public:
    explicit Subprocess(const std::vector<std::string>& argv);
    ~Subprocess(); // kills it if it still runs
    Subprocess(const Subprocess&) = delete;
    Subprocess& operator=(const Subprocess&) = delete;

    // Reads standard error (or output) until it holds `text`; the text read so far
    // stays available. False on timeout or when the program ends first.
    bool wait_for_err(const std::string& text, std::chrono::milliseconds timeout);
    bool wait_for_out(const std::string& text, std::chrono::milliseconds timeout);

    void signal(int number);

    // Waits for the end and returns everything; kills it after `timeout`.
    Finished wait(std::chrono::milliseconds timeout = std::chrono::seconds(60));

    const std::string& err() const { return err_; }
    const std::string& out() const { return out_; }

  private:
    bool pump(int timeout_ms);
    bool wait_for(const std::string& text, const std::string& stream,
                  std::chrono::milliseconds timeout);

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::string out_;
    std::string err_;
    std::optional<int> status_;
};

} // namespace tools_test
