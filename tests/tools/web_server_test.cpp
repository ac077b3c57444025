// The web server of k60sim --web over a real socket, against a page that stops
// reading: what waits for it stays bounded (console bytes dropped oldest first
// and counted, states coalesced to the latest) and the server never blocks.
#include "tools/web/web_server.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace k60sim::tools {
namespace {

using namespace std::chrono_literals;

const std::array<PageFile, 1> test_page{{{"/index.html", "text/html", "<p>board</p>"}}};

// A WebSocket client that reads only when told to, and parses the server's frames.
class SlowPage {
  public:
    SlowPage(std::uint16_t port, WebServer& server) : server_(server) {
        socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const int small = 4096; // a small window: the server's queue must do the bounding
        ::setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::fcntl(socket_, F_SETFL, O_NONBLOCK);
        const std::string request =
            "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
            "\r\nOrigin: http://127.0.0.1:" + std::to_string(port) +
            "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
        EXPECT_EQ(::send(socket_, request.data(), request.size(), 0),
                  static_cast<ssize_t>(request.size()));
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (received_.find("\r\n\r\n") == std::string::npos &&
               std::chrono::steady_clock::now() < until) {
            server_.wait(10ms);
            read_some();
        }
        const std::size_t end = received_.find("\r\n\r\n");
        handshake_ = received_.substr(0, end);
        received_.erase(0, end == std::string::npos ? received_.size() : end + 4);
    }
    ~SlowPage() { ::close(socket_); }

    const std::string& handshake() const { return handshake_; }

    struct Frame {
        bool text;
        std::string payload;
    };

    // Reads what has arrived and returns the whole messages in it.
    std::vector<Frame> frames() {
        read_some();
        std::vector<Frame> out;
        while (received_.size() >= 2) {
            const auto byte = [&](std::size_t i) {
                return static_cast<unsigned char>(received_[i]);
            };
            std::size_t header = 2;
            std::uint64_t length = byte(1) & 0x7F;
            if (length == 126) {
                header = 4;
                if (received_.size() < header) {
                    break;
                }
                length = (std::uint64_t{byte(2)} << 8) | byte(3);
            } else if (length == 127) {
                header = 10;
                if (received_.size() < header) {
                    break;
                }
                length = 0;
                for (std::size_t i = 2; i < 10; ++i) {
                    length = (length << 8) | byte(i);
                }
            }
            if (received_.size() < header + length) {
                break;
            }
            // A message may come in fragments: continuations (opcode 0) until FIN.
            const unsigned opcode = byte(0) & 0x0F;
            if (opcode != 0) {
                message_ = {opcode == 1, {}};
            }
            message_.payload += received_.substr(header, length);
            if ((byte(0) & 0x80) != 0) {
                out.push_back(std::move(message_));
                message_ = {};
            }
            received_.erase(0, header + length);
        }
        return out;
    }

  private:
    void read_some() {
        char chunk[65536];
        ssize_t got = 0;
        while ((got = ::recv(socket_, chunk, sizeof chunk, 0)) > 0) {
            received_.append(chunk, static_cast<std::size_t>(got));
        }
    }

    WebServer& server_;
    int socket_ = -1;
    std::string received_;
    std::string handshake_;
    Frame message_{false, {}}; // the message whose fragments are coming
};

char pattern(std::uint64_t offset) {
    return static_cast<char>('a' + offset % 23);
}

std::optional<std::uint64_t> dropped_count(const std::string& text) {
    const std::string prefix = "{\"type\":\"dropped\",\"bytes\":";
    if (text.rfind(prefix, 0) != 0) {
        return std::nullopt;
    }
    return std::stoull(text.substr(prefix.size()));
}

TEST(WebServer, APageThatStopsReadingGetsTheNewestConsoleAndStateWithTheLossCounted) {
    WebServer server(test_page, {});
    const std::uint16_t port = server.listen(0);
    SlowPage page(port, server);
    ASSERT_NE(page.handshake().find(" 101 "), std::string::npos) << page.handshake();
    for (int i = 0; i < 20 && server.pages() == 0; ++i) {
        server.wait(10ms);
    }
    ASSERT_EQ(server.pages(), 1u);

    // 32 MiB of console and 8192 states while the page reads nothing: each call
    // must return at once, whatever the page does.
    constexpr std::uint64_t chunk = 4096;
    constexpr int chunks = 8192;
    std::string bytes(chunk, ' ');
    const auto flood_start = std::chrono::steady_clock::now();
    for (int i = 0; i < chunks; ++i) {
        for (std::uint64_t j = 0; j < chunk; ++j) {
            bytes[j] = pattern(static_cast<std::uint64_t>(i) * chunk + j);
        }
        server.publish_console(std::span<const std::uint8_t>(
            reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        server.publish_state("{\"type\":\"state\",\"n\":" + std::to_string(i) + "}");
        server.poll();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - flood_start, 5s);

    // Now the page reads: every byte it gets is where the stream had it, after
    // the counted losses, and the last state is the newest.
    const std::uint64_t total = chunk * chunks;
    std::uint64_t offset = 0;
    std::uint64_t dropped = 0;
    std::uint64_t console_bytes = 0;
    int states = 0;
    std::string last_state;
    const auto until = std::chrono::steady_clock::now() + 10s;
    while ((offset < total || last_state.find("\"n\":8191") == std::string::npos) &&
           std::chrono::steady_clock::now() < until) {
        server.wait(5ms);
        for (const SlowPage::Frame& frame : page.frames()) {
            if (!frame.text) {
                for (const char c : frame.payload) {
                    ASSERT_EQ(c, pattern(offset)) << "at byte " << offset;
                    ++offset;
                }
                console_bytes += frame.payload.size();
            } else if (const auto lost = dropped_count(frame.payload)) {
                dropped += *lost;
                offset += *lost;
            } else {
                ++states;
                last_state = frame.payload;
            }
        }
    }
    EXPECT_EQ(offset, total);
    EXPECT_EQ(console_bytes + dropped, total);
    EXPECT_GT(dropped, total / 2) << "the queue did not bound what waits";
    EXPECT_LT(states, chunks / 4) << "the states were not coalesced";
    EXPECT_EQ(last_state, "{\"type\":\"state\",\"n\":8191}");
}

} // namespace
} // namespace k60sim::tools
