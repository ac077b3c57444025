// What a semihosting handle stands for, behind one interface: the console's
// ":tt" streams, a host file, the ":semihosting-features" pseudo-file. Each
// operation gives the guest's r0 and the errno value it sets, so that the ABI
// (core/semihosting.cpp) only moves bytes between the guest and a handle.
#pragma once

#include "k60sim/types.hpp"

#include <array>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace k60sim::core {

constexpr std::uint32_t semihosting_failure = 0xFFFFFFFF; // -1 in r0

// Handles open at once, ":tt" included: a firmware that opens without closing
// gets EMFILE, as from a host whose descriptors are used up.
constexpr std::uint32_t max_handles = 64;
// The default bound on the bytes written to host files in one run (100 MB): a
// firmware that writes in a loop fills no disk.
constexpr std::uint64_t default_write_limit = 100'000'000;

// r0 of a call and the errno value it sets (0: errno as it was).
struct Reply {
    std::uint32_t result = 0;
    int error = 0;
};

inline Reply failed(int error) {
    return {semihosting_failure, error};
}

// The console as the ":tt" handles reach it.
class ConsoleStreams {
  public:
    virtual void put(HostStream stream, std::span<const std::uint8_t> bytes) = 0;
    // Up to into.size() bytes of the input; 0 at its end.
    virtual std::size_t take_input(std::span<std::uint8_t> into) = 0;

  protected:
    ~ConsoleStreams() = default;
};

// The bytes all host files may still take; past it a write fails with ENOSPC
// and the first such write gets a note.
struct WriteBudget {
    std::uint64_t limit = default_write_limit;
    std::uint64_t written = 0;
    bool noted = false;
    std::function<void(const std::string&)> note;
};

// By default a handle is neither written nor read, and has no position.
class Handle {
  public:
    virtual ~Handle() = default;
    virtual bool is_tty() const { return false; }
    // r0: the bytes not written.
    virtual Reply write(std::span<const std::uint8_t> bytes) {
        return {static_cast<std::uint32_t>(bytes.size()), EBADF};
    }
    // The bytes read into the front of `into`, or an errno value.
    struct Read {
        std::size_t count = 0;
        int error = 0;
    };
    virtual Read read(std::span<std::uint8_t>) { return {0, EBADF}; }
    virtual Reply seek(std::uint32_t) { return failed(ESPIPE); }
    virtual Reply length() const { return failed(ESPIPE); }
};

// ":tt" opened for reading (modes 0-3): the input.
std::unique_ptr<Handle> console_input(ConsoleStreams& console);
// ":tt" opened for writing (4-7: standard output) or appending (8-11: standard error).
std::unique_ptr<Handle> console_output(ConsoleStreams& console, HostStream stream);
// ":semihosting-features", read-only.
std::unique_ptr<Handle> features_file();
// An open host file; the handle closes `fd`.
std::unique_ptr<Handle> host_file(int fd, WriteBudget& budget);

// Handle n in slot n - 1; a bit per slot, so that the lowest free number is
// found at once.
class HandleTable {
  public:
    bool full() const { return used_ == ~std::uint64_t{0} >> (64 - max_handles); }
    // The new handle's number; the table must not be full.
    std::uint32_t add(std::unique_ptr<Handle> handle);
    // nullptr for a number that is not open.
    Handle* find(std::uint32_t number) const;
    // False for a number that is not open.
    bool close(std::uint32_t number);

  private:
    std::array<std::unique_ptr<Handle>, max_handles> handles_;
    std::uint64_t used_ = 0;
};

} // namespace k60sim::core
