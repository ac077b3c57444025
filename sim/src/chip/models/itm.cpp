/*
 * Serves the ITM's registers to the guest and keeps the lock that guards its control registers.
 * Accesses are sorted by offset, stimulus ports first. Writes to TER, TPR and TCR go through
 * write_control, which obeys the lock flag that LAR writes change and from which LSR reads are
 * computed. Writes that would have produced trace are stored as usual and then reported through
 * reports_.
 */
#include "chip/models/itm.hpp"

#include <array>

namespace k60sim::models {

namespace {

// TPR: PRIVMASK, one bit per 8 ports. TCR: ITMENA, TSENA, SYNCENA, TXENA,
// SWOENA, TSPrescale, GTSFREQ, TraceBusID; BUSY (bit 23) is read-only.
constexpr std::array<Register, Itm::ports + 3> own_registers = [] {
    constexpr std::array<std::string_view, Itm::ports> names{
        "STIM0",  "STIM1",  "STIM2",  "STIM3",  "STIM4",  "STIM5",  "STIM6",  "STIM7",
        "STIM8",  "STIM9",  "STIM10", "STIM11", "STIM12", "STIM13", "STIM14", "STIM15",
        "STIM16", "STIM17", "STIM18", "STIM19", "STIM20", "STIM21", "STIM22", "STIM23",
        "STIM24", "STIM25", "STIM26", "STIM27", "STIM28", "STIM29", "STIM30", "STIM31"};
    std::array<Register, Itm::ports + 3> table{};
    for (unsigned n = 0; n < Itm::ports; ++n) {
        table[n] = {Itm::stim(n), 4, names[n], 0};
    }
    table[Itm::ports] = {Itm::ter, 4, "TER", 0};
    table[Itm::ports + 1] = {Itm::tpr, 4, "TPR", 0, {.writable = 0x0000000F}};
    table[Itm::ports + 2] = {Itm::tcr, 4, "TCR", 0, {.writable = 0x007F0F1F}};
    return table;
}();

// ITM part number 0x001, ARM's designer code; the lock is implemented and locked.
constexpr auto registers = debug_component::with_id_registers(
    own_registers, {0x01, 0xB0, 0x3B}, debug_component::lock_implemented | debug_component::locked);

// A stimulus port reads FIFOREADY: it can take data.
constexpr std::uint32_t fifo_ready = 1;

// The end is exclusive: 0xEF8 to 0xF03 belong to the integration registers, 0xF04 does not.
constexpr std::uint32_t integration_first = 0xEF8, integration_end = 0xF04;

} // namespace

Itm::Itm(ModelHost& host) : Block(host, "ITM", registers) {}

void Itm::reset() {
    Block::reset();
    unlocked_ = false;
}

std::uint32_t Itm::read(std::uint32_t offset) {
    // The ports fill offsets 0x00 to 0x7F, since stim(32) is 0x80. The value written is stored but
    // never read back here.
    if (offset < stim(ports)) {
        return fifo_ready;
    }
    if (offset == debug_component::lar) {
        return 0; // write-only
    }
    if (offset == debug_component::lsr) {
        return debug_component::lock_implemented | (unlocked_ ? 0 : debug_component::locked);
    }
    return stored(offset);
}

void Itm::write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) {
    if (offset < stim(ports)) {
        write_by_rules(offset, value, lanes);
        const unsigned port = offset / 4;
        // Data would be traced only with ITMENA set and the port's own TER bit set: offset 0x14 is
        // port 5, so TER bit 5 decides.
        if (itmena.in(stored(tcr)) && ((stored(ter) >> port) & 1) != 0) {
            reports_.report(host_, "STIM",
                            register_name(offset) +
                                ": stimulus port data is not traced out (no TPIU or SWO)");
        }
        return;
    }
    switch (offset) {
    case ter:
    case tpr:
    case tcr:
        write_control(offset, value, lanes);
        break;
    case debug_component::lar:
        // A byte or halfword write cannot unlock: the lanes mask clears the other bytes, and each
        // byte of the key is non-zero. Such a write locks instead, like any wrong value.
        unlocked_ = (value & lanes) == debug_component::unlock_key;
        break;
    default:
        break; // LSR and the identification registers are read-only
    }
}

void Itm::write_control(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) {
    if (!unlocked_) {
        host_.guest_error(register_name(offset) + " write while the ITM is locked: ignored (" +
                          register_name(debug_component::lar) + " = " +
                          hex(debug_component::unlock_key, 8) + " unlocks it)");
        return;
    }
    write_by_rules(offset, value, lanes);
    // The test is on what was stored, not on what was written: 0x10 written to a TPR holding 0
    // leaves it 0 under the 0x0F mask, so nothing is reported.
    if (stored(offset) == 0) {
        return;
    }
    const char* what = offset == ter   ? "the enabled stimulus ports are not traced out"
                       : offset == tpr ? "the unprivileged access rule is not modelled"
                                       : "ITM packets are not traced out (no TPIU or SWO)";
    reports_.report(host_, register_name(offset),
                    register_name(offset) + " = " + hex(stored(offset), 8) + ": " + what);
}

void Itm::preset(std::uint32_t offset, std::uint32_t value) {
    // read() builds LSR from unlocked_, so a preset of LSR has to set the flag too or it would not
    // show.
    if (offset == debug_component::lsr) {
        unlocked_ = (value & debug_component::locked) == 0;
    }
    Block::preset(offset, value);
}

std::string Itm::unmodelled_at(std::uint32_t offset) const {
    return offset >= integration_first && offset < integration_end ? "the integration registers"
                                                                   : std::string();
}

} // namespace k60sim::models
