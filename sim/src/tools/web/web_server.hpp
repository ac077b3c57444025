// The HTTP and WebSocket server of k60sim --web, on the loopback address only.
//
// It serves the page's files from memory (built into the binary: no file is read
// from disk, no path is resolved) and one WebSocket, "/ws", per open page. The
// server owns no thread: the run loop calls poll() between slices of simulated
// time and wait() when it has nothing to run, and every handler runs inside those
// calls. A WebSocket upgrade is accepted only from the page's own origin
// (http://127.0.0.1:PORT or http://localhost:PORT), and any request naming
// another host is refused, so that another site open in the same browser can
// neither drive the board nor read it through a rebound name.
//
// What goes to a page is bounded: at most one write is in flight per page; the
// board's state waiting behind it is one message that the next state replaces,
// and the console bytes waiting behind it are at most console_queue_limit (the
// oldest are dropped, and the page is told how many). A page that stops reading
// thus costs neither memory nor simulated time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace k60sim::tools {

// One file of the page, e.g. {"/app.js", "text/javascript", ...}.
struct PageFile {
    std::string_view path;
    std::string_view content_type;
    std::string_view body;
};

class WebServer {
  public:
    // What the pages send: a text message is a command line ("press SW1"), a
    // binary message the bytes typed into the terminal; and a page that went away.
    struct Handlers {
        std::function<void(std::string_view command)> command;
        std::function<void(std::span<const std::uint8_t> typed)> typed;
        std::function<void()> page_closed;
    };

    static constexpr std::size_t console_queue_limit = 64 * 1024;
    // What a page that connects late is sent of the console first.
    static constexpr std::size_t console_backlog = 16 * 1024;

    WebServer(std::span<const PageFile> files, Handlers handlers);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Listens on 127.0.0.1:`port` (0: any free port); returns the port. Throws Error.
    std::uint16_t listen(std::uint16_t port);

    // Runs the handlers whose I/O is ready, without waiting.
    void poll();
    // Sleeps until some I/O is ready or `most` has passed, then runs what is ready.
    void wait(std::chrono::milliseconds most);

    // The board's state for every page (a JSON text), replacing any state not yet
    // sent; also what a page that connects later gets first.
    void publish_state(std::string state);
    // Console bytes for every page, in order.
    void publish_console(std::span<const std::uint8_t> bytes);

    // Pages connected now.
    std::size_t pages() const;

    struct Impl; // the connections' code reaches the server's state through it

  private:
    std::unique_ptr<Impl> impl_;
};

} // namespace k60sim::tools
