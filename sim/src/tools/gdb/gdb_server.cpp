/*
 * Takes one TCP debugger connection at a time on the loopback interface and feeds its packets to a
 * session until that session ends. listen() must succeed before serve(), which blocks in accept
 * and then loops between receiving a packet and handling it. The listening socket outlives each
 * session, so serve() can be called again for the next debugger.
 */
#include "tools/gdb/gdb_server.hpp"

#include "tools/gdb/gdb_session.hpp"
#include "tools/gdb/rsp_connection.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace k60sim::tools {

GdbServer::GdbServer(DebugTarget& target) : target_(target) {}

GdbServer::~GdbServer() {
    if (listener_ >= 0) {
        ::close(listener_);
    }
}

std::uint16_t GdbServer::listen(std::uint16_t port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) {
        throw Error(std::string("cannot open a socket for the GDB server: ") +
                    std::strerror(errno));
    }
    const int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK); // never reachable from outside
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 1) != 0) {
        throw Error("cannot listen for GDB on 127.0.0.1:" + std::to_string(port) + ": " +
                    std::strerror(errno));
    }
    // With port 0 the kernel picks the port at bind, so the real one is read back here instead of
    // returning the argument.
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

GdbServer::SessionEnd GdbServer::serve() {
    if (listener_ < 0) {
        throw Error("the GDB server is not listening");
    }
    int client = -1;
    do {
        client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    } while (client < 0 && errno == EINTR);
    if (client < 0) {
        throw Error(std::string("cannot accept the debugger's connection: ") +
                    std::strerror(errno));
    }
    // Small packets, one at a time: send each at once.
    const int yes = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);

    // The connection owns the client socket and is declared first, so the session is destroyed
    // before it and can take its breakpoints out of the target on every return below.
    RspConnection connection(client);
    GdbSession session(target_, connection);
    while (true) {
        const auto packet = connection.receive();
        if (!packet) {
            return SessionEnd::disconnected;
        }
        switch (session.handle(*packet)) {
        case GdbSession::Outcome::going_on:
            // A hang-up during a run has no outcome of its own: handle() still says going_on, so
            // the flag decides.
            if (connection.closed()) {
                return SessionEnd::disconnected;
            }
            break;
        case GdbSession::Outcome::detached:
            return SessionEnd::detached;
        case GdbSession::Outcome::killed:
            return SessionEnd::killed;
        }
    }
}

} // namespace k60sim::tools
