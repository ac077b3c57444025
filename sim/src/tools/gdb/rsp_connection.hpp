// One debugger's TCP connection, speaking the protocol's packets with
// acknowledgements. Owns the socket.
#pragma once

#include "tools/gdb/rsp_packet.hpp"

#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace k60sim::tools {

class RspConnection {
  public:
    explicit RspConnection(int socket);
    ~RspConnection();
    RspConnection(const RspConnection&) = delete;
    RspConnection& operator=(const RspConnection&) = delete;

    // The next well-formed packet, acknowledged with '+'; a packet whose checksum
    // is wrong is answered with '-' (the debugger sends it again). An interrupt byte
    // outside a packet is returned as a packet of that single byte. nullopt once the
    // debugger has hung up.
    std::optional<std::string> receive();

    // Frames and sends `payload`; sent again if the debugger answers '-'.
    void send(std::string_view payload);

    // While the target runs: true once the debugger sent the interrupt byte or hung
    // up. Does not wait. Packets that arrive meanwhile wait for receive(), in order;
    // they never hide an interrupt byte behind them.
    bool interrupt_requested();

    bool closed() const { return closed_; }

  private:
    bool read_some(int timeout_ms);
    void write_all(std::string_view bytes);

    int socket_;
    bool closed_ = false;
    bool interrupted_ = false;
    rsp::PacketReader reader_;
    std::deque<rsp::PacketReader::Event> pending_; // read while the target ran
    std::string last_sent_;
};

} // namespace k60sim::tools
