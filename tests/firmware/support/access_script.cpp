/*
 * Builds expected register accesses as steps, joins them into scripts, and compares a script with
 * the log a simulated machine recorded. The comparison walks the script with one cursor into the
 * log: a plain read or write consumes one entry, a read-modify-write two, a poll as many as its
 * loop took. It stops at the first difference and returns it as text, with both the step and the
 * recorded access put into words. The only value carried from step to step is the last remembered
 * read, so the step that remembers has to come before the one that writes it back.
 */
#include "access_script.hpp"

#include <cstdio>

namespace firmware_test {

namespace {

using Kind = ExpectedAccess::Kind;

// Width is in bytes: 2 gives (1 << 16) - 1 = 0xFFFF. Width 4 needs its own case, as shifting a
// 32-bit value by 32 is undefined.
std::uint32_t width_mask(unsigned width) {
    return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
}

// Pads to two digits per byte of width, so 0x0A at width 1 becomes "0x0A". The width is a minimum:
// a larger value is printed in full, not cut.
std::string hex(std::uint32_t value, unsigned width) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", static_cast<int>(width * 2), value);
    return text;
}

std::string describe(const ExpectedAccess& step) {
    const std::string bits = std::to_string(step.width * 8) + "-bit ";
    const std::string where = hex(step.address, 4);
    switch (step.kind) {
    case Kind::read:
        return bits + "read " + where +
               (step.check_value ? " = " + hex(step.value, step.width) : "");
    case Kind::write:
        return bits + "write " + where + " = " + hex(step.value, step.width);
    // Masks wider than the access show all their digits, so a byte-wide sets_bits step reads "&
    // 0xFFFFFFFF".
    case Kind::modify:
        return bits + "read-modify-write " + where + " (& " + hex(step.and_mask, step.width) +
               ", | " + hex(step.or_mask, step.width) + ")";
    case Kind::poll:
        return bits + "poll " + where + " until (value & " + hex(step.mask, step.width) +
               ") == " + hex(step.want, step.width);
    case Kind::write_recalled:
        return bits + "write " + where + " = the value read before";
    }
    return "?";
}

// Returns "" if `access` is a read or write (as `write`) of the step's place,
// width and interrupt mask, else what differs.
std::string place_differs(const k60sim::RegisterAccess& access, const ExpectedAccess& step,
                          bool write) {
    if (access.write != write || access.address != step.address || access.width != step.width) {
        return std::string("expected a ") + std::to_string(step.width * 8) + "-bit " +
               (write ? "write" : "read") + " of " + hex(step.address, 4);
    }
    // Checked only once the place is right. Because `masked` defaults to false, a step not wrapped
    // in with_interrupts_masked requires interrupts to be enabled; it does not ignore them.
    if (access.primask != step.masked) {
        return step.masked ? "interrupts should be masked" : "interrupts should be enabled";
    }
    return "";
}

} // namespace

ExpectedAccess reads(unsigned width, std::uint32_t address) {
    return {.kind = Kind::read, .width = width, .address = address};
}

// Setting check_value is what makes the value count; without it mismatch accepts whatever was
// read.
ExpectedAccess reads_value(unsigned width, std::uint32_t address, std::uint32_t value) {
    return {.kind = Kind::read,
            .width = width,
            .address = address,
            .value = value,
            .check_value = true};
}

ExpectedAccess reads_and_remembers(unsigned width, std::uint32_t address) {
    return {.kind = Kind::read, .width = width, .address = address, .remember = true};
}

ExpectedAccess writes(unsigned width, std::uint32_t address, std::uint32_t value) {
    return {.kind = Kind::write, .width = width, .address = address, .value = value};
}

ExpectedAccess writes_remembered(unsigned width, std::uint32_t address) {
    return {.kind = Kind::write_recalled, .width = width, .address = address};
}

// The all-ones and_mask keeps every bit that was read, so the expected write is the read value
// with `bits` added.
ExpectedAccess sets_bits(unsigned width, std::uint32_t address, std::uint32_t bits) {
    return modifies(width, address, 0xFFFFFFFF, bits);
}

ExpectedAccess modifies(unsigned width, std::uint32_t address, std::uint32_t and_mask,
                        std::uint32_t or_mask) {
    return {.kind = Kind::modify,
            .width = width,
            .address = address,
            .and_mask = and_mask,
            .or_mask = or_mask};
}

// `want` must lie within `mask`. With a bit outside it no read can satisfy the step, which would
// consume reads until the log ends or another access turns up.
ExpectedAccess polls(unsigned width, std::uint32_t address, std::uint32_t mask,
                     std::uint32_t want) {
    return {.kind = Kind::poll, .width = width, .address = address, .mask = mask, .want = want};
}

ExpectedAccess with_interrupts_masked(ExpectedAccess step) {
    step.masked = true;
    return step;
}

AccessScript with_interrupts_masked(AccessScript script) {
    for (ExpectedAccess& step : script) {
        step.masked = true;
    }
    return script;
}

AccessScript& operator+=(AccessScript& script, const AccessScript& more) {
    script.insert(script.end(), more.begin(), more.end());
    return script;
}

// The left script is taken by value, so chained sums build on a copy and leave the operands
// unchanged.
AccessScript operator+(AccessScript script, const AccessScript& more) {
    script += more;
    return script;
}

std::string describe(const k60sim::RegisterAccess& access, const k60sim::Machine& machine) {
    const std::string function = machine.function_at(access.pc);
    return std::to_string(access.width * 8) + "-bit " + (access.write ? "write " : "read ") +
           hex(access.address, 4) + " = " + hex(access.value, access.width) + " (pc " +
           hex(access.pc, 4) + (function.empty() ? "" : " in " + function) +
           (access.primask ? ", interrupts masked)" : ")");
}

std::string mismatch(const std::vector<k60sim::RegisterAccess>& log, const AccessScript& script,
                     const k60sim::Machine& machine) {
    std::size_t at = 0;
    std::uint32_t remembered = 0;
    // Takes `at` by reference, so the text shows the access the cursor stands on at the moment of
    // failure. For a read-modify-write with a wrong result that is the write, not the read.
    const auto fail = [&](std::size_t step, const std::string& why) {
        std::string text =
            "step " + std::to_string(step) + " (" + describe(script[step]) + "): " + why;
        if (at < log.size()) {
            text += "; access " + std::to_string(at) + " is " + describe(log[at], machine);
        } else {
            text += "; the log ends after " + std::to_string(log.size()) + " accesses";
        }
        return text;
    };
    for (std::size_t step = 0; step < script.size(); ++step) {
        const ExpectedAccess& expected = script[step];
        // Only looks at the current entry. The cursor moves on after the step's own value checks
        // pass, which keeps it on the offending access when one fails.
        const auto next = [&](bool write) -> std::string {
            if (at >= log.size()) {
                return "missing";
            }
            return place_differs(log[at], expected, write);
        };
        std::string why;
        switch (expected.kind) {
        case Kind::read:
            why = next(false);
            if (why.empty() && expected.check_value && log[at].value != expected.value) {
                why = "the read should return " + hex(expected.value, expected.width);
            }
            if (why.empty()) {
                // A later remembering read replaces the earlier value. With none before it, a
                // write_recalled step expects 0.
                if (expected.remember) {
                    remembered = log[at].value;
                }
                ++at;
            }
            break;
        case Kind::write:
            why = next(true);
            if (why.empty() && log[at].value != expected.value) {
                why = "wrong value";
            }
            if (why.empty()) {
                ++at;
            }
            break;
        case Kind::write_recalled:
            why = next(true);
            if (why.empty() && log[at].value != remembered) {
                why = "should write back " + hex(remembered, expected.width);
            }
            if (why.empty()) {
                ++at;
            }
            break;
        // The read and the write must be neighbours in the log; an access between them, such as
        // one from an interrupt handler, fails the step.
        case Kind::modify: {
            why = next(false);
            if (!why.empty()) {
                break;
            }
            // The and_mask works on the value actually read: 0x98 & 0x3F expects a write of 0x18.
            // The or_mask is cut to the access width, so its higher bits are not demanded of a
            // narrow write.
            const std::uint32_t wanted = (log[at].value & expected.and_mask) |
                                         (expected.or_mask & width_mask(expected.width));
            // Moving on before the write is checked is why the message below finds the read at `at
            // - 1`.
            ++at;
            why = next(true);
            if (why.empty() && log[at].value != wanted) {
                why = "the write should be " + hex(wanted, expected.width) + " (read " +
                      hex(log[at - 1].value, expected.width) + ")";
            }
            if (why.empty()) {
                ++at;
            }
            break;
        }
        case Kind::poll:
            // The first read that satisfies the condition ends the step. With mask 0x0C and want
            // 0x08, reads of 0x00, 0x04 and 0x08 consume three entries; a further read would
            // belong to the next step. A log that ends before the condition holds gives "missing".
            for (;;) {
                why = next(false);
                if (!why.empty()) {
                    break;
                }
                const bool done = (log[at].value & expected.mask) == expected.want;
                ++at;
                if (done) {
                    break;
                }
            }
            break;
        }
        if (!why.empty()) {
            return fail(step, why);
        }
    }
    // Leftover accesses are a failure too, so an extra access at the end of a routine is noticed;
    // `at` is the first one no step consumed.
    if (at != log.size()) {
        return "after the " + std::to_string(script.size()) + " expected steps, " +
               std::to_string(log.size() - at) + " more accesses, the first " +
               describe(log[at], machine);
    }
    return "";
}

} // namespace firmware_test
