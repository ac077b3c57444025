// The console line as a pseudo-terminal, so that picocom, screen or minicom can
// attach to it as to a USB serial adapter.
//
// The terminal side is put in raw mode (no echo, no line editing, no translation of
// line ends), so the bytes arrive exactly as the UART sent them, and what the
// terminal types arrives exactly as typed. Like a real line, bytes sent while no
// terminal is attached would be lost; the console therefore waits for a terminal
// before the firmware starts, and keeps the line open after the run until the
// terminal lets go of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace k60sim::tools {

class PtyConsole {
  public:
    // Opens the pseudo-terminal. Throws Error if the system has none to give.
    PtyConsole();
    ~PtyConsole();
    PtyConsole(const PtyConsole&) = delete;
    PtyConsole& operator=(const PtyConsole&) = delete;

    // The terminal's device, e.g. "/dev/pts/3".
    const std::string& path() const { return path_; }

    // True while a terminal program has the device open. Does not wait.
    bool terminal_attached();

    // Waits until a terminal program opens the device.
    void wait_for_terminal();

    // Sends the bytes to the terminal, waiting while its input is full; drops them
    // once the terminal has gone. What the terminal types meanwhile is kept for
    // take_typed(). Never throws (it runs inside the core's callbacks): a failed
    // write drops the rest and is reported by check_written().
    void write(std::span<const std::uint8_t> bytes);

    // Throws Error if a write to the device failed.
    void check_written() const;

    // What the terminal typed, in order, up to `at_most` bytes; the rest stays
    // for the next call. Does not wait. At most typed_limit bytes are read
    // ahead of the takers: while that many wait, the console stops reading and
    // the terminal's writes wait in turn (a pasted file goes at the line's pace).
    static constexpr std::size_t typed_limit = 4096;
    std::vector<std::uint8_t> take_typed(std::size_t at_most = typed_limit);

    // Drops what the terminal typed and nobody took, that read ahead and what
    // the device holds now; returns how many bytes that was.
    std::size_t discard_typed();

    // Waits up to `timeout_ms` for the terminal to type something (while there
    // is room for it) or to close.
    void wait_for_typing(int timeout_ms);

    // Waits until the terminal program closes the device.
    void wait_until_terminal_closes();

  private:
    void read_typed();

    int master_ = -1;
    std::vector<std::uint8_t> typed_;
    std::string path_;
    std::string write_error_; // the first failed write, empty if none
};

} // namespace k60sim::tools
