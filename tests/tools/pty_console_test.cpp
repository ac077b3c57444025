// The console's pseudo-terminal, opened as picocom or screen open a serial port.
#include "support/terminal.hpp"
#include "tools/console/pty_console.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace k60sim::tools {
namespace {

using tools_test::open_like_a_terminal;
using tools_test::read_terminal;

TEST(PtyConsole, CarriesEveryByteUnchangedToAnAttachedTerminal) {
    PtyConsole console;
    EXPECT_EQ(console.path().rfind("/dev/pts/", 0), 0u) << console.path();
    EXPECT_FALSE(console.terminal_attached());

    const int terminal = open_like_a_terminal(console.path());
    ASSERT_GE(terminal, 0);
    EXPECT_TRUE(console.terminal_attached());

    // Line ends, tabs, NUL and 0xFF pass as they are: the line is raw.
    const std::string sent("\r\n\r\nPower-on Reset\r\n\t\0\xff\n", 23);
    console.write(std::span(reinterpret_cast<const std::uint8_t*>(sent.data()), sent.size()));
    EXPECT_EQ(read_terminal(terminal, sent.size()), sent);

    // Typing into the terminal echoes nothing back; what it typed is kept, in
    // order, across the console's own writes.
    ASSERT_EQ(::write(terminal, "abc", 3), 3);
    console.wait_for_typing(1000);
    console.write(std::span(reinterpret_cast<const std::uint8_t*>("!"), 1));
    EXPECT_EQ(read_terminal(terminal, 1), "!");
    ASSERT_EQ(::write(terminal, "\r\0\xff", 3), 3);
    console.wait_for_typing(1000);
    const std::vector<std::uint8_t> typed = console.take_typed();
    EXPECT_EQ(std::string(typed.begin(), typed.end()), std::string("abc\r\0\xff", 6));
    EXPECT_TRUE(console.take_typed().empty()) << "taken once";

    ::close(terminal);
    EXPECT_FALSE(console.terminal_attached());
}

TEST(PtyConsole, WaitsForATerminalToComeAndToGo) {
    PtyConsole console;
    std::thread terminal_program([path = console.path()] {
        ::usleep(50'000);
        const int fd = open_like_a_terminal(path);
        ::usleep(50'000);
        ::close(fd);
    });
    console.wait_for_terminal();
    EXPECT_TRUE(console.terminal_attached());
    console.wait_until_terminal_closes();
    EXPECT_FALSE(console.terminal_attached());
    terminal_program.join();
}

TEST(PtyConsole, AWriteDoesNotHangWhenTheTerminalStopsReadingAndGoes) {
    PtyConsole console;
    const int terminal = open_like_a_terminal(console.path());
    ASSERT_GE(terminal, 0);
    // More than the terminal's input holds, and nobody reads it.
    const std::vector<std::uint8_t> flood(256 * 1024, 'a');
    std::thread terminal_program([terminal] {
        ::usleep(100'000);
        ::close(terminal);
    });
    console.write(flood);
    terminal_program.join();
    EXPECT_FALSE(console.terminal_attached());
}

} // namespace
} // namespace k60sim::tools
