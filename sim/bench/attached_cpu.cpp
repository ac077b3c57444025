/*
 * Starts the simulator as a child process and follows its progress through the messages on its
 * standard error. The first message gives the path of the pseudo-terminal, and a second confirms
 * that opening it began a session. CPU time and wall time are then taken at both ends of the wait
 * and divided. A failure in these steps sets the error text and still reaches the common cleanup,
 * which closes the terminal and reaps the child.
 */
#include "attached_cpu.hpp"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <regex>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace k60sim::bench {
namespace {

// Nanoseconds the process has spent on a CPU (the first field of schedstat).
std::optional<unsigned long long> cpu_nanoseconds(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/schedstat");
    unsigned long long on_cpu = 0;
    if (!(file >> on_cpu)) {
        return std::nullopt;
    }
    return on_cpu;
}

// Reads the child's standard error until it holds `text` (10 s at most).
bool read_until(int fd, std::string& seen, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Text gathered by an earlier call counts too, so a message that has already arrived succeeds
    // without another read.
    while (seen.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        pollfd ready{fd, POLLIN, 0};
        // The short timeout brings the loop back to its deadline check even when the child writes
        // nothing.
        if (::poll(&ready, 1, 100) <= 0) {
            continue;
        }
        char chunk[512];
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        // A read of 0 means that no write end is open any more, as when the child has exited. This
        // works because the parent closes its own copy after the fork.
        if (got <= 0) {
            return false;
        }
        seen.append(chunk, static_cast<std::size_t>(got));
    }
    return true;
}

} // namespace

std::optional<double> attached_cpu_share(const std::string& k60sim, const std::string& image,
                                         double seconds, std::string& error) {
    int err_pipe[2];
    if (::pipe(err_pipe) != 0) {
        error = "no pipe";
        return std::nullopt;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(err_pipe[1], STDERR_FILENO);
        // Input and ordinary output are discarded, which leaves standard error as the one channel
        // to the parent.
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::close(err_pipe[0]);
        ::execl(k60sim.c_str(), k60sim.c_str(), image.c_str(), "--console", "pty", "--quiet",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(err_pipe[1]);
    std::string seen;
    std::optional<double> share;
    std::smatch path;
    int terminal = -1;
    // The match refers into `seen`, so the path has to be used before the next read_until appends
    // to that string.
    if (!read_until(err_pipe[0], seen, "waiting for a terminal") ||
        !std::regex_search(seen, path, std::regex("console on (/dev/pts/[0-9]+)"))) {
        error = "k60sim did not open its console: " + seen;
    } else if ((terminal = ::open(path[1].str().c_str(), O_RDWR | O_NOCTTY)) < 0) {
        error = "cannot open " + path[1].str();
    } else if (!read_until(err_pipe[0], seen, "terminal attached")) {
        error = "the session did not start: " + seen;
    } else {
        // The boot's own work first; then nothing is typed.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto before = cpu_nanoseconds(pid);
        const auto wall_before = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const auto after = cpu_nanoseconds(pid);
        // The wall time is measured, since a sleep can last longer than requested.
        const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wall_before;
        if (before && after) {
            // For example, 30,000,000 ns on the CPU over 2 s of wall time give 0.03 / 2 = 0.015.
            share = static_cast<double>(*after - *before) / 1e9 / wall.count();
        } else {
            error = "cannot read /proc/" + std::to_string(pid) + "/schedstat";
        }
    }
    if (terminal >= 0) {
        ::close(terminal); // the session ends with the terminal
    }
    int status = 0;
    // Gives the child about 5 s, 50 waits of 100 ms, to exit by itself.
    for (int i = 0; i < 50 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // A child already reaped in the loop makes this return -1, so only one that is still running
    // gets killed.
    if (::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    ::close(err_pipe[0]);
    return share;
}

} // namespace k60sim::bench
