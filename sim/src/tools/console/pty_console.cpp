#include "tools/console/pty_console.hpp"

#include "k60sim/error.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace k60sim::tools {
namespace {

std::string system_error(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// How long one wait for the terminal sleeps before it looks again.
constexpr int poll_interval_ms = 20;

} // namespace

PtyConsole::PtyConsole() {
    // Non-blocking: a write never hangs on a terminal that stopped reading.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (master_ < 0) {
        throw Error(system_error("cannot open a pseudo-terminal for the console"));
    }
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        const std::string message = system_error("cannot unlock the console's pseudo-terminal");
        ::close(master_);
        throw Error(message);
    }
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0) {
        const std::string message = system_error("cannot name the console's pseudo-terminal");
        ::close(master_);
        throw Error(message);
    }
    path_ = name;

    // Raw mode is set through the terminal side, opened once here. Closing it again
    // leaves the line "hung up" until a terminal program opens it, which is how
    // terminal_attached() sees one come and go.
    const int terminal = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0) {
        const std::string message = system_error("cannot open the console's terminal side");
        ::close(master_);
        throw Error(message);
    }
    termios settings{};
    ::tcgetattr(terminal, &settings);
    ::cfmakeraw(&settings);
    ::cfsetispeed(&settings, B115200);
    ::cfsetospeed(&settings, B115200);
    ::tcsetattr(terminal, TCSANOW, &settings);
    ::close(terminal);
}

PtyConsole::~PtyConsole() {
    if (master_ >= 0) {
        ::close(master_);
    }
}

bool PtyConsole::terminal_attached() {
    pollfd ready{master_, 0, 0};
    ::poll(&ready, 1, 0);
    return (ready.revents & POLLHUP) == 0;
}

void PtyConsole::wait_for_terminal() {
    while (!terminal_attached()) {
        ::poll(nullptr, 0, poll_interval_ms);
    }
}

void PtyConsole::read_typed() {
    std::uint8_t chunk[256];
    while (typed_.size() < typed_limit) {
        pollfd ready{master_, POLLIN, 0};
        if (::poll(&ready, 1, 0) <= 0 || (ready.revents & POLLIN) == 0) {
            return;
        }
        const std::size_t room = std::min(sizeof chunk, typed_limit - typed_.size());
        const ssize_t got = ::read(master_, chunk, room);
        if (got <= 0) {
            return;
        }
        typed_.insert(typed_.end(), chunk, chunk + got);
    }
}

std::vector<std::uint8_t> PtyConsole::take_typed(std::size_t at_most) {
    read_typed();
    const std::size_t count = std::min(at_most, typed_.size());
    std::vector<std::uint8_t> taken(typed_.begin(),
                                    typed_.begin() + static_cast<std::ptrdiff_t>(count));
    typed_.erase(typed_.begin(), typed_.begin() + static_cast<std::ptrdiff_t>(count));
    return taken;
}

std::size_t PtyConsole::discard_typed() {
    // A few reads beyond the queue cover what the device buffers; a terminal
    // that goes on pasting meanwhile is not followed for ever.
    constexpr unsigned reads = 16;
    std::size_t dropped = typed_.size();
    typed_.clear();
    for (unsigned round = 0; round < reads; ++round) {
        read_typed();
        if (typed_.empty()) {
            break;
        }
        dropped += typed_.size();
        typed_.clear();
    }
    return dropped;
}

void PtyConsole::wait_for_typing(int timeout_ms) {
    // A full queue is not read: the wait is for the time, or the terminal closing.
    pollfd ready{master_, static_cast<short>(typed_.size() < typed_limit ? POLLIN : 0), 0};
    ::poll(&ready, 1, timeout_ms);
}

void PtyConsole::write(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty() && write_error_.empty()) {
        read_typed();
        pollfd ready{master_, POLLOUT, 0};
        if (::poll(&ready, 1, poll_interval_ms) <= 0) {
            continue; // the terminal's input is full: wait for it to read
        }
        if ((ready.revents & POLLHUP) != 0) {
            return; // the terminal went away: like a line with nobody on it
        }
        if ((ready.revents & POLLOUT) == 0) {
            continue;
        }
        const ssize_t written = ::write(master_, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            write_error_ = system_error("cannot write to the console's pseudo-terminal");
            return;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
}

void PtyConsole::check_written() const {
    if (!write_error_.empty()) {
        throw Error(write_error_);
    }
}

void PtyConsole::wait_until_terminal_closes() {
    while (terminal_attached()) {
        discard_typed(); // nobody reads it any more
        ::poll(nullptr, 0, poll_interval_ms);
    }
}

} // namespace k60sim::tools
