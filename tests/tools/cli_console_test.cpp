// k60sim --console pty: the console on a pseudo-terminal, read by a test that
// opens it as picocom or screen open a serial port.
#include "support/paths.hpp"
#include "support/subprocess.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <regex>
#include <termios.h>
#include <unistd.h>

namespace tools_test {
namespace {

using namespace std::chrono_literals;

// picocom's way in: open read-write, not as controlling terminal, then 115200
// baud, 8 data bits, no parity, one stop bit, raw.
int open_like_picocom(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return fd;
    }
    termios settings{};
    ::tcgetattr(fd, &settings);
    ::cfmakeraw(&settings);
    settings.c_cflag =
        (settings.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB)) | CS8 | CLOCAL | CREAD;
    ::cfsetispeed(&settings, B115200);
    ::cfsetospeed(&settings, B115200);
    ::tcsetattr(fd, TCSANOW, &settings);
    return fd;
}

// Reads until `count` bytes came or the line stays silent for two seconds.
std::string read_terminal(int fd, std::size_t count) {
    std::string text;
    while (text.size() < count) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 2000) <= 0) {
            break;
        }
        char chunk[256];
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got <= 0) {
            break;
        }
        text.append(chunk, static_cast<std::size_t>(got));
    }
    return text;
}

TEST(ConsolePty, ATerminalOnThePseudoTerminalReadsTheWholeBanner) {
    Subprocess sim({k60sim, flash_elf, "--console", "pty"});
    ASSERT_TRUE(sim.wait_for_err("waiting for a terminal", 10s)) << sim.err();
    std::smatch path;
    const std::string err = sim.err();
    ASSERT_TRUE(std::regex_search(err, path, std::regex("console on (/dev/pts/[0-9]+)"))) << err;

    const int terminal = open_like_picocom(path[1]);
    ASSERT_GE(terminal, 0) << path[1];
    // One byte more than the banner: nothing may follow it.
    const std::string received = read_terminal(terminal, banner.size() + 1);
    EXPECT_EQ(received, banner);
    EXPECT_TRUE(sim.wait_for_err("stays open until the terminal closes it", 10s)) << sim.err();
    ::close(terminal);

    const Finished end = sim.wait(20s);
    EXPECT_EQ(end.status, 0) << end.err;
    EXPECT_EQ(end.out, "") << "the console went to the pseudo-terminal, not to standard output";
}

TEST(ConsolePty, RefusesAnUnknownConsole) {
    const Finished bad = run({k60sim, flash_elf, "--console", "serial"});
    EXPECT_NE(bad.status, 0);
    EXPECT_NE(bad.err.find("--console wants \"pty\" or \"stdout\""), std::string::npos) << bad.err;
}

} // namespace
} // namespace tools_test
