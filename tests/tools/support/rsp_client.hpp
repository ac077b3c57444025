// A debugger's end of a remote-protocol connection, for tests that speak to a
// GDB server byte by byte.
#pragma once

#include "tools/gdb/rsp_packet.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace tools_test {

// A debugger's end of the connection, written from the protocol's rules rather
// than from the server's code.
class RspClient {
  public:
    explicit RspClient(std::uint16_t port) {
        socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ADD_FAILURE() << "cannot connect to the server";
        }
        const int yes = 1; // as gdb does: each small packet leaves at once
        ::setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    }
    ~RspClient() { hang_up(); }

    void hang_up() {
        if (socket_ >= 0) {
            ::close(socket_);
            socket_ = -1;
        }
    }

    void send_raw(std::string_view bytes) {
        ASSERT_EQ(::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }

    // One byte from the server, or -1 on timeout / hang-up.
    int read_byte(int timeout_ms = 2000) {
        if (!buffer_.empty()) {
            const int c = static_cast<unsigned char>(buffer_.front());
            buffer_.erase(0, 1);
            return c;
        }
        pollfd ready{socket_, POLLIN, 0};
        if (::poll(&ready, 1, timeout_ms) <= 0) {
            return -1;
        }
        char chunk[4096];
        const ssize_t got = ::recv(socket_, chunk, sizeof chunk, 0);
        if (got <= 0) {
            return -1;
        }
        buffer_.assign(chunk, static_cast<std::size_t>(got));
        return read_byte(timeout_ms);
    }

    // The next packet's payload, checksum verified and acknowledged.
    std::string read_packet() {
        int c = 0;
        while ((c = read_byte()) != '$') {
            if (c < 0) {
                ADD_FAILURE() << "no packet from the server";
                return "<none>";
            }
        }
        std::string body;
        while ((c = read_byte()) != '#') {
            if (c < 0) {
                ADD_FAILURE() << "packet cut short";
                return "<cut>";
            }
            body += static_cast<char>(c);
        }
        std::string sum;
        sum += static_cast<char>(read_byte());
        sum += static_cast<char>(read_byte());
        EXPECT_EQ(std::stoul(sum, nullptr, 16), k60sim::tools::rsp::checksum(body)) << body;
        send_raw("+");
        return body;
    }

    // Sends a packet, expects the '+' for it and returns the reply's payload.
    std::string exchange(std::string_view payload) {
        send_raw(k60sim::tools::rsp::frame(payload));
        EXPECT_EQ(read_byte(), '+') << payload;
        return read_packet();
    }

  private:
    int socket_ = -1;
    std::string buffer_;
};

} // namespace tools_test
