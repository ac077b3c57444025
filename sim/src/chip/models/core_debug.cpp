/*
 * Holds the core's debug control registers and passes on the bits that act elsewhere: the trace
 * enable goes to the DWT, the monitor's pending bit to the exception control. DHCSR status is put
 * together at each read from a reset flag and the time of the last read, so reading it changes
 * what the next read shows.
 */
#include "chip/models/core_debug.hpp"

#include <array>

namespace k60sim::models {

namespace {

constexpr std::uint32_t debug_key = 0xA05F;
// DHCSR: C_HALT, C_STEP, C_MASKINTS, C_SNAPSTALL (C_DEBUGEN is the debugger's).
constexpr std::uint32_t dhcsr_writable = 0x0000002E;
// DEMCR: TRCENA, MON_REQ, MON_STEP, MON_PEND, MON_EN, VC_HARDERR ... VC_MMERR,
// VC_CORERESET.
constexpr std::uint32_t demcr_writable = 0x010F07F1;

// Block keeps only a span of this table, so it must have static storage.
constexpr std::array registers{
    Register{CoreDebug::dhcsr, 4, "DHCSR", 0, {.writable = dhcsr_writable}},
    // REGWnR, REGSEL.
    Register{CoreDebug::dcrsr, 4, "DCRSR", 0, {.writable = 0x0001007F}},
    Register{CoreDebug::dcrdr, 4, "DCRDR", 0},
    Register{CoreDebug::demcr, 4, "DEMCR", 0, {.writable = demcr_writable}},
};

constexpr unsigned debug_monitor = 12;

} // namespace

CoreDebug::CoreDebug(ModelHost& host, ExceptionControl& exceptions, Dwt& dwt)
    : Block(host, "CoreDebug", registers), exceptions_(exceptions), dwt_(dwt) {}

void CoreDebug::reset() {
    Block::reset();
    reset_since_read_ = true;
    last_read_ = host_.now();
    // The DWT keeps its own copy of the enable, so clearing the stored DEMCR alone would leave it
    // counting.
    dwt_.set_trace_enabled(false);
}

void CoreDebug::local_reset() {
    reset_since_read_ = true;
    // Only bits 19-16 go: 0x010F0000 becomes 0x01000000. TRCENA survives, so the DWT needs no
    // call.
    stored(demcr) = mon_bits.set(stored(demcr), 0);
}

std::uint32_t CoreDebug::read(std::uint32_t offset) {
    switch (offset) {
    case dhcsr: {
        const Picoseconds now = host_.now();
        // Every instruction takes time: any time gone by is an instruction retired.
        const std::uint32_t value = stored(dhcsr) | (reset_since_read_ ? s_reset_st.mask() : 0) |
                                    (now > last_read_ ? s_retire_st.mask() : 0);
        reset_since_read_ = false;
        last_read_ = now;
        return value;
    }
    case demcr:
        // The exception control owns the pending state; the stored bit only shows the last write
        // or preset and may be out of date.
        return mon_pend.set(stored(demcr), exceptions_.pending(debug_monitor) ? 1 : 0);
    default:
        return stored(offset);
    }
}

void CoreDebug::write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) {
    // Both key bytes must be in the written lanes, so a byte or halfword write to the low half is
    // refused. A full write of 0xA05F0002 passes and stores 0x2, as the key bits are not writable.
    if (offset == dhcsr &&
        ((lanes & dbgkey.mask()) != dbgkey.mask() || dbgkey.get(value) != debug_key)) {
        host_.guest_error(register_name(dhcsr) + " write without DBGKEY " + hex(debug_key, 4) +
                          " in bits 31-16: ignored");
        return;
    }
    if (offset == demcr) {
        write_demcr(value, lanes);
        return;
    }
    write_by_rules(offset, value, lanes);
    if (offset == dcrsr) {
        reports_.report(host_, "DCRSR",
                        register_name(dcrsr) +
                            ": register transfers need Debug state (a debugger): not modelled");
    }
}

void CoreDebug::write_demcr(std::uint32_t value, std::uint32_t lanes) {
    const bool trace_before = trcena.in(stored(demcr));
    write_by_rules(demcr, value, lanes);
    const std::uint32_t reg = stored(demcr);
    if (trcena.in(reg) != trace_before) {
        dwt_.set_trace_enabled(trcena.in(reg));
    }
    // A write that leaves out this byte must not touch the exception: the stored bit may be stale
    // and would pend or clear it wrongly.
    if ((lanes & mon_pend.mask()) != 0) {
        exceptions_.set_pending(debug_monitor, mon_pend.in(reg));
    }
    if (mon_en.in(reg)) {
        reports_.report(host_, "MON_EN",
                        register_name(demcr) +
                            " MON_EN: debug events (BKPT, watchpoints) do not go to the "
                            "DebugMonitor exception: not modelled");
    }
    if (mon_step.in(reg)) {
        reports_.report(host_, "MON_STEP",
                        register_name(demcr) + " MON_STEP: monitor stepping is not modelled");
    }
}

// A preset has no side effect beyond the state the register shows.
void CoreDebug::preset(std::uint32_t offset, std::uint32_t value) {
    if (offset == demcr) {
        Block::preset(demcr, value & demcr_writable);
        dwt_.set_trace_enabled(trcena.in(value));
        exceptions_.set_pending(debug_monitor, mon_pend.in(value));
        return;
    }
    // Block::preset applies no access rules, so read-only bits are masked off here. No key is
    // asked for: 0xA05F0003 stores 0x2.
    Block::preset(offset, offset == dhcsr ? value & dhcsr_writable : value);
}

} // namespace k60sim::models
