/*
 * Opens a serial line raw and gathers what arrives on it; the descriptor is non-blocking, so the
 * reader waits in poll before each read.
 */
#include "support/terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace tools_test {

int open_like_a_terminal(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return fd;
    }
    termios settings{};
    ::tcgetattr(fd, &settings);
    ::cfmakeraw(&settings);
    // CSIZE is a multi-bit field, so it is cleared before CS8 goes in. CLOCAL ignores the modem
    // control lines.
    settings.c_cflag =
        (settings.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB)) | CS8 | CLOCAL | CREAD;
    ::cfsetispeed(&settings, B115200);
    ::cfsetospeed(&settings, B115200);
    ::tcsetattr(fd, TCSANOW, &settings);
    return fd;
}

std::string read_terminal(int fd, std::size_t count) {
    std::string text;
    while (text.size() < count) {
        pollfd ready{fd, POLLIN, 0};
        // The two seconds start afresh for each chunk.
        if (::poll(&ready, 1, 2000) <= 0) {
            break;
        }
        char chunk[256];
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got <= 0) {
            break;
        }
        // A chunk is added whole, so the text may exceed `count`.
        text.append(chunk, static_cast<std::size_t>(got));
    }
    return text;
}

} // namespace tools_test
