// ARM semihosting for the M profile, after ARM's "Semihosting for AArch32 and
// AArch64": with it on, BKPT 0xAB is a call to the host, r0 the operation, r1
// its parameter (mostly the address of a block of words), the result in r0.
// The run loop hands the call here and resumes after the BKPT; the call takes
// no simulated time beyond the instruction.
//
// This unit is the guest ABI: a table of operations (number, name, parameter
// block, handler) that reads each block and looks up each handle once. What a
// handle stands for is core/semihosting_handles.hpp; which host files may be
// opened is core/host_directory.hpp.
//
// Handles: ":tt" opened for reading is the input (a source the user gives;
// none reads as end of file), for writing (modes 4-7) standard output, for
// appending (modes 8-11) standard error (the STDOUT_STDERR extension, which
// ":semihosting-features" announces with EXIT_EXTENDED). Host files only under
// the directory the user names, resolved beneath it: no absolute path, no
// "..", no symbolic link anywhere on the way, only regular files, whose type is
// checked before they are opened. What the firmware can take of the host is
// bounded: at most max_handles open at once, and a total of bytes written to
// host files (set_write_limit). Errors set the host's errno value, which
// SYS_ERRNO returns; a call whose block or name cannot be read gets one note.
//
// Not supported (r0 = -1 and one note each): SYS_TMPNAM, SYS_REMOVE,
// SYS_RENAME, SYS_SYSTEM, SYS_ELAPSED, SYS_TICKFREQ and unknown operations.
#pragma once

#include "core/cpu.hpp"
#include "core/host_directory.hpp"
#include "core/semihosting_handles.hpp"
#include "k60sim/error.hpp"
#include "k60sim/types.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace k60sim::core {

// BKPT 0xAB, the M profile's semihosting trap.
constexpr std::uint16_t semihosting_trap = 0xBEAB;

class Semihosting : private ConsoleStreams {
  public:
    using OutputListener = std::function<void(HostStream, std::span<const std::uint8_t>)>;
    using InputSource = std::function<std::size_t(std::span<std::uint8_t>)>;

    // How a call ends: with r0 = result and the run going on, or the run ending.
    struct Outcome {
        enum class End { none, exited, stopped };
        std::uint32_t result = 0;
        End end = End::none;
        std::int32_t status = 0; // exited: the guest's exit status
        std::string message;     // exited or stopped: what happened, one line
    };

    Semihosting(Cpu& cpu, std::function<void(const std::string&)> note);
    ~Semihosting();
    Semihosting(const Semihosting&) = delete;
    Semihosting& operator=(const Semihosting&) = delete;

    bool enabled() const { return enabled_; }
    void set_enabled(bool on) { enabled_ = on; }
    // The host directory that SYS_OPEN may open files beneath ("" for none).
    // Throws Error if it is not a directory that can be opened.
    void set_directory(const std::string& path) { directory_.set(path); }
    void set_command_line(std::string text) { command_line_ = std::move(text); }
    // The most bytes SYS_WRITE writes to host files in all (":tt" is no host
    // file); past it a write writes what fits, fails with ENOSPC and the first
    // such write gets a note.
    void set_write_limit(std::uint64_t bytes) { write_budget_.limit = bytes; }
    void set_output_listener(OutputListener listener) { output_listener_ = std::move(listener); }
    void set_input(InputSource source) { input_ = std::move(source); }
    // What went to a stream while no listener was set.
    const std::vector<std::uint8_t>& kept_output(HostStream stream) const {
        return stream == HostStream::standard_output ? kept_out_ : kept_err_;
    }

    // One call; `now` is the simulated time.
    Outcome call(std::uint32_t operation, std::uint32_t parameter, Picoseconds now);

  private:
    // A call as its operation's row has prepared it.
    struct Call {
        std::uint32_t parameter = 0;          // r1
        std::array<std::uint32_t, 3> block{}; // the parameter block, as far as the row reads it
        Handle* handle = nullptr;             // block[0]'s, for an operation on a handle
        Picoseconds now = 0;
        Outcome* outcome = nullptr; // for the operations that end the run
    };
    using Handler = std::uint32_t (Semihosting::*)(Call&);
    // A row of the guest ABI. The parameter block's words are read first (one
    // note and EFAULT if they cannot be), then the handle in its first word
    // looked up (EBADF if it is not open); no handler: not supported.
    struct Operation {
        std::uint32_t number;
        const char* name;
        unsigned block_words;
        bool on_handle;
        Handler handler;
    };
    static const Operation operations[];
    static const Operation* find_operation(std::uint32_t number);

    std::uint32_t open(Call& call);
    std::uint32_t close(Call& call);
    std::uint32_t write_char(Call& call);
    std::uint32_t write_string(Call& call);
    std::uint32_t write(Call& call);
    std::uint32_t read(Call& call);
    std::uint32_t read_char(Call& call);
    std::uint32_t is_error(Call& call);
    std::uint32_t is_tty(Call& call);
    std::uint32_t seek(Call& call);
    std::uint32_t file_length(Call& call);
    std::uint32_t clock(Call& call);
    std::uint32_t time(Call& call);
    std::uint32_t error_number(Call& call);
    std::uint32_t command_line(Call& call);
    std::uint32_t heap_info(Call& call);
    std::uint32_t exit(Call& call);
    std::uint32_t exit_extended(Call& call);
    void end_with_exit(Outcome& outcome, std::uint32_t reason,
                       std::optional<std::uint32_t> subcode) const;
    std::uint32_t unsupported(std::uint32_t operation, const Operation* row);

    std::uint32_t fail(int error); // errno_ = error, returns -1
    std::uint32_t answer(Reply reply);
    // The words of an operation's parameter block; if they cannot be read, one
    // note and errno_ = EFAULT.
    bool read_block(const char* operation, std::uint32_t address, std::span<std::uint32_t> words);
    void put(HostStream stream, std::span<const std::uint8_t> bytes) override;
    std::size_t take_input(std::span<std::uint8_t> into) override;

    // Guest memory: readable in flash and SRAM, writable in SRAM.
    static bool readable(std::uint32_t address, std::uint64_t length);
    bool read_words(std::uint32_t address, std::span<std::uint32_t> words) const;
    bool read_bytes(std::uint32_t address, std::span<std::uint8_t> bytes) const;
    bool write_bytes(std::uint32_t address, std::span<const std::uint8_t> bytes);

    Cpu& cpu_;
    std::function<void(const std::string&)> note_;
    bool enabled_ = false;
    HostDirectory directory_;
    std::string command_line_;
    OutputListener output_listener_;
    InputSource input_;
    std::vector<std::uint8_t> kept_out_;
    std::vector<std::uint8_t> kept_err_;
    WriteBudget write_budget_;
    HandleTable handles_; // after the budget, which its files use
    bool handles_noted_ = false;
    int errno_ = 0;
    std::set<std::uint32_t> noted_operations_;
};

} // namespace k60sim::core
