/*
 * Moves bytes between the socket and the packet reader and deals with acknowledgements, so callers
 * see only payloads. receive() waits for the next packet, while interrupt_requested() polls during
 * a run and queues the packets it meets for receive(). Both share the reader, the last frame sent
 * and the closed flag, which stays set once a read or write has found the connection gone.
 */
#include "tools/gdb/rsp_connection.hpp"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace k60sim::tools {

RspConnection::RspConnection(int socket) : socket_(socket) {}

RspConnection::~RspConnection() {
    ::close(socket_);
}

// False also covers a timeout and an interrupted call, so callers look at closed_ to learn of a
// hang-up.
bool RspConnection::read_some(int timeout_ms) {
    if (closed_) {
        return false;
    }
    pollfd ready{socket_, POLLIN, 0};
    const int n = ::poll(&ready, 1, timeout_ms);
    if (n < 0 && errno == EINTR) {
        return false;
    }
    if (n <= 0) {
        return false;
    }
    char buffer[4096];
    const ssize_t got = ::recv(socket_, buffer, sizeof buffer, 0);
    if (got <= 0) {
        if (got < 0 && errno == EINTR) {
            return false;
        }
        closed_ = true; // hung up, or the connection broke
        return false;
    }
    reader_.feed(std::string_view(buffer, static_cast<std::size_t>(got)));
    return true;
}

void RspConnection::write_all(std::string_view bytes) {
    while (!bytes.empty() && !closed_) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a broken
        // connection into an error instead of a SIGPIPE, which by default ends the process.
        const ssize_t sent = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            closed_ = true;
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

std::optional<std::string> RspConnection::receive() {
    using Kind = rsp::PacketReader::Event::Kind;
    while (true) {
        std::optional<rsp::PacketReader::Event> event;
        // Packets queued during a run are older than what the reader still holds, so they go
        // first.
        if (!pending_.empty()) {
            event = std::move(pending_.front());
            pending_.pop_front();
        } else {
            event = reader_.next();
        }
        if (!event) {
            // Checked only when no event is left, so packets read before a hang-up are still
            // delivered.
            if (closed_) {
                return std::nullopt;
            }
            read_some(-1);
            continue;
        }
        switch (event->kind) {
        case Kind::ack:
            break;
        case Kind::nak:
            write_all(last_sent_);
            break;
        case Kind::bad_checksum:
            write_all("-");
            break;
        case Kind::interrupt:
            return std::string(1, rsp::interrupt_byte);
        case Kind::packet:
            write_all("+");
            return std::move(event->payload);
        }
    }
}

void RspConnection::send(std::string_view payload) {
    last_sent_ = rsp::frame(payload);
    write_all(last_sent_);
}

bool RspConnection::interrupt_requested() {
    using Kind = rsp::PacketReader::Event::Kind;
    read_some(0);
    while (auto event = reader_.next()) {
        if (event->kind == Kind::interrupt) {
            interrupted_ = true;
        } else if (event->kind == Kind::nak) {
            write_all(last_sent_);
        } else if (event->kind == Kind::packet || event->kind == Kind::bad_checksum) {
            pending_.push_back(std::move(*event)); // answered once the target has stopped
        }
    }
    if (interrupted_ || closed_) {
        // One interrupt stops one run; closed_ stays set, so a hang-up is reported on each call.
        interrupted_ = false;
        return true;
    }
    return false;
}

} // namespace k60sim::tools
