// An expected sequence of register accesses, written step by step from the
// firmware's design, and the check of a recorded log against it. A poll is
// one step that matches every read of its loop; a read-modify-write is one step
// whose write is computed from the value its read returned.
#pragma once

#include <k60sim/machine.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace firmware_test {

struct ExpectedAccess {
    enum class Kind {
        read,           // one read; `value` checked only if `check_value`
        write,          // one write of `value`
        modify,         // one read v, then one write of (v & and_mask) | or_mask
        poll,           // reads until (v & mask) == want; the last read satisfies it
        write_recalled, // one write of the value the last `remember` read returned
    };
    Kind kind;
    unsigned width;
    std::uint32_t address;
    std::uint32_t value = 0;
    bool check_value = false;
    bool remember = false;
    std::uint32_t and_mask = 0xFFFFFFFF;
    std::uint32_t or_mask = 0;
    std::uint32_t mask = 0;
    std::uint32_t want = 0;
    bool masked = false; // PRIMASK expected at every access of the step
};

using AccessScript = std::vector<ExpectedAccess>;

// Steps, named as the firmware's action reads: writes(half, WDOG_UNLOCK, 0xC520).
ExpectedAccess reads(unsigned width, std::uint32_t address);
ExpectedAccess reads_value(unsigned width, std::uint32_t address, std::uint32_t value);
ExpectedAccess reads_and_remembers(unsigned width, std::uint32_t address);
ExpectedAccess writes(unsigned width, std::uint32_t address, std::uint32_t value);
ExpectedAccess writes_remembered(unsigned width, std::uint32_t address);
ExpectedAccess sets_bits(unsigned width, std::uint32_t address, std::uint32_t bits);
ExpectedAccess modifies(unsigned width, std::uint32_t address, std::uint32_t and_mask,
                        std::uint32_t or_mask);
ExpectedAccess polls(unsigned width, std::uint32_t address, std::uint32_t mask, std::uint32_t want);
ExpectedAccess with_interrupts_masked(ExpectedAccess step);
AccessScript with_interrupts_masked(AccessScript script);

AccessScript& operator+=(AccessScript& script, const AccessScript& more);
AccessScript operator+(AccessScript script, const AccessScript& more);

// Empty when `log` is exactly `script`; otherwise where and how they first differ,
// with the recorded access's pc and function.
std::string mismatch(const std::vector<k60sim::RegisterAccess>& log, const AccessScript& script,
                     const k60sim::Machine& machine);

// One recorded access in words: "8-bit write 0x4006D007 = 0x0A (pc 0x... in uart_putchar)".
std::string describe(const k60sim::RegisterAccess& access, const k60sim::Machine& machine);

} // namespace firmware_test
