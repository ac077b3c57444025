// A GDB remote-protocol server for one DebugTarget, on 127.0.0.1 only: registers,
// memory, software breakpoints, single step, continue, Ctrl-C and the target
// description of a Cortex-M4, so that gdb-multiarch can debug the firmware as it
// would through a probe. Serves one debugger at a time, all-stop, no threads.
#pragma once

#include "tools/gdb/debug_target.hpp"

#include <cstdint>

namespace k60sim::tools {

class GdbServer {
  public:
    explicit GdbServer(DebugTarget& target);
    ~GdbServer();
    GdbServer(const GdbServer&) = delete;
    GdbServer& operator=(const GdbServer&) = delete;

    // Listens on 127.0.0.1:`port` (0: any free port) and returns the port. Throws
    // Error if the port cannot be had.
    std::uint16_t listen(std::uint16_t port);

    enum class SessionEnd {
        detached,     // the debugger detached: the target may run on
        killed,       // the debugger killed the target
        disconnected, // the connection dropped without either
    };

    // Waits for a debugger and serves it until it detaches, kills or hangs up. The
    // target is left with no breakpoint of the session, stopped where it was.
    SessionEnd serve();

  private:
    DebugTarget& target_;
    int listener_ = -1;
};

} // namespace k60sim::tools
