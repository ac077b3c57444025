// The commands of one debugger's session: each packet it sends, answered from the
// DebugTarget. Kept apart from the sockets so its rules are easy to follow.
#pragma once

#include "tools/gdb/debug_target.hpp"
#include "tools/gdb/rsp_connection.hpp"

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace k60sim::tools {

class GdbSession {
  public:
    enum class Outcome { going_on, detached, killed };

    GdbSession(DebugTarget& target, RspConnection& connection);
    ~GdbSession(); // removes every breakpoint the debugger left

    // Answers one packet (replies go out through the connection).
    Outcome handle(std::string_view packet);

  private:
    std::string query(std::string_view packet);
    std::string read_registers();
    std::string write_registers(std::string_view data);
    std::string read_register(std::string_view args);
    std::string write_register(std::string_view args);
    std::string read_memory(std::string_view args);
    std::string write_memory(std::string_view args, bool binary);
    std::string breakpoint(std::string_view args, bool insert);
    std::string monitor(std::string_view hex_command);
    std::string features(std::string_view args);
    void resume(bool step, std::string_view address);
    std::string vcont(std::string_view actions);
    std::string stop_reply(const TargetStop& stop);

    DebugTarget& target_;
    RspConnection& connection_;
    std::set<std::uint32_t> breakpoints_;
    std::string last_stop_ = "S05"; // a freshly reset core counts as stopped by a trap
};

} // namespace k60sim::tools
