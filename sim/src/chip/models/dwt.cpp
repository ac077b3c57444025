/*
 * Computes the cycle counter on demand instead of stepping it: the count is the value at an anchor
 * plus the core cycles since then. Whatever changes the value, the enables or the clock takes the
 * count under the old state and then sets a new anchor. CYCCNT therefore lives in the anchor, not
 * in Block's stored values. The other registers are plain storage, and turning on a feature that
 * is not modelled is reported once.
 */
#include "chip/models/dwt.hpp"

#include <array>

namespace k60sim::models {

namespace {

// NUMCOMP 4; NOTRCPKT, NOEXTTRIG, NOCYCCNT, NOPRFCNT 0: trace packets, external
// match signals, the cycle counter and the profiling counters all exist.
constexpr std::uint32_t ctrl_reset = Dwt::numcomp.put(4);

// CTRL: CYCCNTENA, POSTPRESET, POSTINIT, CYCTAP, SYNCTAP, PCSAMPLENA (bits 12-0),
// EXCTRCENA, CPIEVTENA, EXCEVTENA, SLEEPEVTENA, LSUEVTENA, FOLDEVTENA, CYCEVTENA
// (bits 22-16); bits 31-24 are read-only.
constexpr AccessRules ctrl_rules{.writable = 0x007F1FFF};
// The profiling counters are 8 bits wide.
constexpr AccessRules counter_rules{.writable = 0xFF};
// MASKn: bits 4-0; FUNCTIONn: FUNCTION, EMITRANGE, DATAVMATCH, DATAVSIZE,
// DATAVADDR0, DATAVADDR1, and CYCMATCH (bit 7) on comparator 0 only. MATCHED
// (bit 24) would be set by a match.
constexpr AccessRules mask_rules{.writable = 0x1F};
constexpr AccessRules function_rules{.writable = 0x000FFD2F};
constexpr AccessRules function0_rules{.writable = 0x000FFDAF};

constexpr std::array own_registers{
    Register{Dwt::ctrl, 4, "CTRL", ctrl_reset, ctrl_rules},
    Register{Dwt::cyccnt, 4, "CYCCNT", 0},
    Register{Dwt::cpicnt, 4, "CPICNT", 0, counter_rules},
    Register{Dwt::exccnt, 4, "EXCCNT", 0, counter_rules},
    Register{Dwt::sleepcnt, 4, "SLEEPCNT", 0, counter_rules},
    Register{Dwt::lsucnt, 4, "LSUCNT", 0, counter_rules},
    Register{Dwt::foldcnt, 4, "FOLDCNT", 0, counter_rules},
    Register{Dwt::pcsr, 4, "PCSR", 0, read_only},
    Register{Dwt::comp(0), 4, "COMP0", 0},
    Register{Dwt::mask(0), 4, "MASK0", 0, mask_rules},
    Register{Dwt::function(0), 4, "FUNCTION0", 0, function0_rules},
    Register{Dwt::comp(1), 4, "COMP1", 0},
    Register{Dwt::mask(1), 4, "MASK1", 0, mask_rules},
    Register{Dwt::function(1), 4, "FUNCTION1", 0, function_rules},
    Register{Dwt::comp(2), 4, "COMP2", 0},
    Register{Dwt::mask(2), 4, "MASK2", 0, mask_rules},
    Register{Dwt::function(2), 4, "FUNCTION2", 0, function_rules},
    Register{Dwt::comp(3), 4, "COMP3", 0},
    Register{Dwt::mask(3), 4, "MASK3", 0, mask_rules},
    Register{Dwt::function(3), 4, "FUNCTION3", 0, function_rules},
};

// DWT part number 0x002, ARM's designer code; LSR 0: no lock access control.
constexpr auto registers = debug_component::with_id_registers(own_registers, {0x02, 0xB0, 0x3B}, 0);

constexpr Field synctap{10, 2};

// The CTRL enables of what the model does not do, with what that is.
struct ControlFeature {
    Field field;
    // Also the key under which the feature is reported once, so it must differ from the other
    // entries and from the "PCSR" and "FUNCTION" keys used below.
    const char* name;
    const char* what;
};
constexpr std::array<ControlFeature, 9> control_features{{
    {synctap, "SYNCTAP", "synchronisation packets are not traced out"},
    {bit(12), "PCSAMPLENA", "PC sample packets are not traced out"},
    {bit(16), "EXCTRCENA", "exception trace packets are not traced out"},
    {bit(17), "CPIEVTENA",
     "CPICNT does not count (the time model has no extra instruction cycles)"},
    {bit(18), "EXCEVTENA", "EXCCNT does not count (exception entry and return take no cycles)"},
    {bit(19), "SLEEPEVTENA", "SLEEPCNT does not count the cycles asleep"},
    {bit(20), "LSUEVTENA", "LSUCNT does not count (loads and stores take one cycle)"},
    {bit(21), "FOLDEVTENA", "FOLDCNT does not count (no instruction folding)"},
    {bit(22), "CYCEVTENA", "POSTCNT's cycle event packets are not traced out"},
}};

constexpr Field function_field{0, 4};

} // namespace

Dwt::Dwt(ModelHost& host, const Clocks& clocks) : Block(host, "DWT", registers), clocks_(clocks) {}

void Dwt::reset() {
    Block::reset();
    trace_enabled_ = false;
    cycles_ = CoreCycleCounter(host_.now(), clocks_.core_hz);
    anchor_value_ = 0;
}

bool Dwt::counting() const {
    // The rate is the one taken at the anchor, not the current one in clocks_; a rate of 0 holds
    // the count still.
    return trace_enabled_ && cyccntena.in(stored(ctrl)) && cycles_.hz() != 0;
}

std::uint32_t Dwt::cycle_count(Picoseconds now) const {
    if (!counting()) {
        return anchor_value_;
    }
    // Wraps at 32 bits: the truncation is the counter's.
    return anchor_value_ + static_cast<std::uint32_t>(cycles_.cycles_at(now));
}

void Dwt::anchor(Picoseconds now, std::uint32_t value) {
    // This takes the new clock rate and drops the old start time, so callers must work out `value`
    // before the call.
    cycles_ = CoreCycleCounter(now, clocks_.core_hz);
    anchor_value_ = value;
}

void Dwt::set_trace_enabled(bool on) {
    const Picoseconds now = host_.now();
    // The count must be taken before the flag changes. If the counter stood at 100 for 500 cycles,
    // setting the flag first would make it jump to 600 with CYCCNTENA set; clearing it first would
    // lose the cycles since the last anchor.
    anchor(now, cycle_count(now));
    trace_enabled_ = on;
}

std::uint32_t Dwt::read(std::uint32_t offset) {
    switch (offset) {
    case cyccnt:
        return cycle_count(host_.now());
    case pcsr:
        reports_.report(host_, "PCSR",
                        register_name(pcsr) + ": PC sampling is not modelled (reads 0)");
        return stored(pcsr);
    case debug_component::lar:
        return 0; // write-only
    default:
        return stored(offset);
    }
}

void Dwt::write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) {
    const Picoseconds now = host_.now();
    // Taken before the write, since a change of CTRL can start or stop the counter.
    const std::uint32_t count = cycle_count(now);
    if (offset == cyccnt) {
        // Bytes outside the lanes keep the running count, not an old stored one: at 0x12345678, a
        // write of 0xFF to the lowest byte gives 0x123456FF.
        anchor(now, (count & ~lanes) | (value & lanes));
        return;
    }
    write_by_rules(offset, value, lanes);
    if (offset == ctrl) {
        // Carries the count over the change of CTRL. Without it, clearing CYCCNTENA would make the
        // count fall back to the previous anchor value.
        anchor(now, count);
        report_control(stored(ctrl));
        return;
    }
    // Comparators are 16 bytes apart. Offset 0x38 gives n = 1 and equals function(1), while MASK1
    // at 0x34 also gives 1 but does not match. The lower bound is needed because the unsigned
    // subtraction wraps: CPICNT at 0x08 would otherwise compare equal.
    const bool comparator_function = offset >= comp(0) && offset < comp(comparators) &&
                                     offset == function((offset - comp(0)) / 16);
    if (comparator_function && function_field.get(stored(offset)) != 0) {
        reports_.report(host_, "FUNCTION",
                        register_name(offset) + " = " + hex(stored(offset), 8) +
                            ": comparator matches (watchpoints, data trace, CYCCNT "
                            "match) are not modelled: MATCHED never sets");
    }
}

void Dwt::report_control(std::uint32_t value) {
    for (const ControlFeature& feature : control_features) {
        // A field wider than one bit counts as enabled for any non-zero setting, as with SYNCTAP.
        if (feature.field.in(value)) {
            reports_.report(host_, feature.name,
                            register_name(ctrl) + " " + feature.name + ": " + feature.what);
        }
    }
}

std::string Dwt::never_changes(std::uint32_t offset, std::uint32_t) const {
    if (offset != cyccnt || counting()) {
        return {};
    }
    // TRCENA is named first when both enables are clear, so CTRL is blamed only once the global
    // enable is on.
    return register_name(cyccnt) + " does not count: " +
           (trace_enabled_ ? register_name(ctrl) + " CYCCNTENA (bit 0) is clear"
                           : std::string("CoreDebug_DEMCR TRCENA (bit 24) is clear"));
}

void Dwt::clocks_changed(Picoseconds now) {
    // cycle_count() still uses the old rate here and anchor() then takes the new one, so cycles
    // already gone by are not counted again at the new speed.
    anchor(now, cycle_count(now));
}

void Dwt::preset(std::uint32_t offset, std::uint32_t value) {
    const Picoseconds now = host_.now();
    if (offset == cyccnt) {
        anchor(now, value);
        return;
    }
    // The same order as in write(): a preset of CTRL may start or stop the counter, and the count
    // must come through unchanged. Unlike write(), nothing is reported.
    const std::uint32_t count = cycle_count(now);
    Block::preset(offset, value);
    anchor(now, count);
}

} // namespace k60sim::models
