/*
 * Gives the guest a register view of state that mostly lives in the exception model. An access
 * takes one of three routes: words found by kept_word() are read and written in the model's own
 * register struct, ICSR, AIRCR, SHPR1-3 and SHCSR are put together on a read and split into calls
 * on a write, and the rest is the block's plain storage. The table supplies the write masks for
 * the first and last routes. preset() loads state directly where an ordinary write would clear
 * flags, need a key or ask for a reset.
 */
#include "chip/models/scb.hpp"

#include <array>

namespace k60sim::models {

namespace {

// CCR at reset: STKALIGN set, as on r0p1.
constexpr std::uint32_t ccr_reset = 0x00000200;

// CFSR, HFSR, DFSR bits that exist; all write-1-to-clear.
constexpr std::uint32_t cfsr_bits = 0x030FBFBB;
constexpr std::uint32_t hfsr_bits = 0xC0000002;

// The rules of the registers whose state the exception model keeps are applied
// to that state (by_rules). The feature registers are read-only.
constexpr std::array registers{
    Register{Scb::cpuid, 4, "CPUID", 0x410FC241, read_only},
    Register{Scb::icsr, 4, "ICSR", 0},
    Register{Scb::vtor, 4, "VTOR", 0, {.writable = Scb::tbloff.mask()}},
    Register{Scb::aircr, 4, "AIRCR", 0xFA050000},
    // SEVONPEND, SLEEPDEEP, SLEEPONEXIT.
    Register{Scb::scr, 4, "SCR", 0, {.writable = 0x00000016}},
    // STKALIGN, BFHFNMIGN, DIV_0_TRP, UNALIGN_TRP, USERSETMPEND, NONBASETHRDENA.
    Register{Scb::ccr, 4, "CCR", ccr_reset, {.writable = 0x0000031B}},
    Register{Scb::shpr1, 4, "SHPR1", 0},
    Register{Scb::shpr2, 4, "SHPR2", 0},
    Register{Scb::shpr3, 4, "SHPR3", 0},
    Register{Scb::shcsr, 4, "SHCSR", 0},
    Register{Scb::cfsr, 4, "CFSR", 0, {.writable = 0, .w1c = cfsr_bits}},
    Register{Scb::hfsr, 4, "HFSR", 0, {.writable = 0, .w1c = hfsr_bits}},
    Register{Scb::dfsr, 4, "DFSR", 0, {.writable = 0, .w1c = 0x0000001F}},
    Register{Scb::mmfar, 4, "MMFAR", 0},
    Register{Scb::bfar, 4, "BFAR", 0},
    Register{Scb::afsr, 4, "AFSR", 0},
    Register{0x40, 4, "ID_PFR0", 0x00000030, read_only},
    Register{0x44, 4, "ID_PFR1", 0x00000200, read_only},
    Register{0x48, 4, "ID_DFR0", 0x00100000, read_only},
    Register{0x4C, 4, "ID_AFR0", 0, read_only},
    Register{0x50, 4, "ID_MMFR0", 0x00100030, read_only},
    Register{0x54, 4, "ID_MMFR1", 0, read_only},
    Register{0x58, 4, "ID_MMFR2", 0x01000000, read_only},
    Register{0x5C, 4, "ID_MMFR3", 0, read_only},
    Register{0x60, 4, "ID_ISAR0", 0x01101110, read_only},
    Register{0x64, 4, "ID_ISAR1", 0x02111000, read_only},
    Register{0x68, 4, "ID_ISAR2", 0x21112231, read_only},
    Register{0x6C, 4, "ID_ISAR3", 0x01111110, read_only},
    Register{0x70, 4, "ID_ISAR4", 0x01310132, read_only},
    // CP10 and CP11 (the K60 has no FPU, but the field is storage).
    Register{Scb::cpacr, 4, "CPACR", 0, {.writable = 0x00F00000}},
};

// The architecture's exception numbers, used as they are in calls to the exception model and in
// the SHPR arithmetic below.
constexpr unsigned nmi = 2, mem_manage = 4, bus_fault = 5, usage_fault = 6, svcall = 11,
                   debug_monitor = 12, pendsv = 14, systick = 15;

// ICSR's set and clear bits.
constexpr Field nmipendset = bit(31);
constexpr Field pendsvset = bit(28);
// The two clear bits act on writes only: read() never reports them, so writing back a value read
// from ICSR cannot clear a pending state.
constexpr Field pendsvclr = bit(27);
constexpr Field pendstset = bit(26);
constexpr Field pendstclr = bit(25);

// The key to write differs from the key that reads back. A guest that reads 0xFA050000, changes
// PRIGROUP and writes the word back without putting in 0x05FA has its write ignored.
constexpr std::uint32_t aircr_key = 0x05FA;
constexpr std::uint32_t aircr_key_read = 0xFA05;
constexpr Field vectclractive = bit(1);
constexpr Field vectreset = bit(0);

// SHCSR: which bit shows which exception's state.
struct HandlerBit {
    unsigned position;
    unsigned exception;
    enum { active, pending, enable } what;
};
// One table serves both directions, so a row added here is shown by reads and acted on by writes.
// SHCSR bits without a row read as 0 and are ignored when written.
constexpr std::array<HandlerBit, 14> handler_bits{{
    {0, mem_manage, HandlerBit::active},
    {1, bus_fault, HandlerBit::active},
    {3, usage_fault, HandlerBit::active},
    {7, svcall, HandlerBit::active},
    {8, debug_monitor, HandlerBit::active},
    {10, pendsv, HandlerBit::active},
    {11, systick, HandlerBit::active},
    {12, usage_fault, HandlerBit::pending},
    {13, mem_manage, HandlerBit::pending},
    {14, bus_fault, HandlerBit::pending},
    {15, svcall, HandlerBit::pending},
    {16, mem_manage, HandlerBit::enable},
    {17, bus_fault, HandlerBit::enable},
    {18, usage_fault, HandlerBit::enable},
}};

// The exception whose priority byte is byte `index` of SHPR1-3 (4-15).
constexpr unsigned shpr_exception(std::uint32_t offset, unsigned byte) {
    // The SHPR bytes follow the exception numbers in one run from 4. Byte 3 of SHPR2 gives 4 + 4 +
    // 3 = 11, SVCall; byte 2 of SHPR3 gives 4 + 8 + 2 = 14, PendSV.
    return 4 + (offset - Scb::shpr1) + byte;
}

// The registers whose value the exception model keeps, each in a word of its own.
std::uint32_t SystemControlRegisters::*kept_word(std::uint32_t offset) {
    // A null result tells read() and write() to go on to their own switch. A register listed here
    // never reaches those switches, so its value must not be looked for in stored().
    switch (offset) {
    case Scb::vtor:
        return &SystemControlRegisters::vtor;
    case Scb::scr:
        return &SystemControlRegisters::scr;
    case Scb::ccr:
        return &SystemControlRegisters::ccr;
    case Scb::cfsr:
        return &SystemControlRegisters::cfsr;
    case Scb::hfsr:
        return &SystemControlRegisters::hfsr;
    case Scb::mmfar:
        return &SystemControlRegisters::mmfar;
    case Scb::bfar:
        return &SystemControlRegisters::bfar;
    default:
        return nullptr;
    }
}

} // namespace

Scb::Scb(ModelHost& host, ExceptionControl& exceptions)
    : Block(host, "SCB", registers), exceptions_(exceptions) {}

void Scb::reset() {
    Block::reset();
    // These words are outside the block's own storage, so each is put back by hand. A register
    // added to kept_word() needs a line here too.
    exceptions_.registers().vtor = 0;
    exceptions_.registers().ccr = ccr_reset;
    exceptions_.registers().scr = 0;
    exceptions_.registers().cfsr = 0;
    exceptions_.registers().hfsr = 0;
    exceptions_.registers().mmfar = 0;
    exceptions_.registers().bfar = 0;
}

std::uint32_t Scb::read(std::uint32_t offset) {
    if (const auto word = kept_word(offset)) {
        return exceptions_.registers().*word;
    }
    switch (offset) {
    case icsr: {
        // Nothing of ICSR is stored: each read asks the exception model afresh, so the fields
        // follow exceptions as they are taken and return.
        const unsigned pending = exceptions_.pending_exception();
        return vectactive.put(exceptions_.active_exception()) |
               rettobase.put(exceptions_.returns_to_base() ? 1 : 0) | vectpending.put(pending) |
               isrpending.put(exceptions_.interrupt_pending() ? 1 : 0) |
               nmipendset.put(exceptions_.pending(nmi) ? 1 : 0) |
               pendsvset.put(exceptions_.pending(pendsv) ? 1 : 0) |
               pendstset.put(exceptions_.pending(systick) ? 1 : 0);
    }
    case aircr:
        return vectkey.put(aircr_key_read) | prigroup.put(exceptions_.priority_grouping());
    case shpr1:
    case shpr2:
    case shpr3:
        return priorities(offset);
    case shcsr:
        return system_handler_state();
    default:
        return stored(offset);
    }
}

void Scb::write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) {
    if (const auto word = kept_word(offset)) {
        std::uint32_t& kept = exceptions_.registers().*word;
        // The table's rules decide what the write does to the kept word. For CFSR a 1 clears: with
        // 0x82 kept, writing 0x80 leaves 0x02.
        kept = by_rules(offset, kept, value, lanes);
        return;
    }
    // Bits outside the accessed bytes become 0. For ICSR, where only ones act, that is enough to
    // make a narrow write leave the other bytes' functions alone.
    const std::uint32_t written = value & lanes;
    switch (offset) {
    case icsr:
        // Set wins over clear when a write has both.
        if (nmipendset.in(written)) {
            exceptions_.set_pending(nmi, true);
        }
        if (pendsvclr.in(written)) {
            exceptions_.set_pending(pendsv, false);
        }
        if (pendsvset.in(written)) {
            exceptions_.set_pending(pendsv, true);
        }
        if (pendstclr.in(written)) {
            exceptions_.set_pending(systick, false);
        }
        if (pendstset.in(written)) {
            exceptions_.set_pending(systick, true);
        }
        break;
    case aircr:
        // The key fills the upper half and the controls the lower, so only a full word can carry
        // both; a halfword or byte write is dropped whatever its value. From here on value can be
        // used without masking.
        if (lanes != all_lanes(4) || vectkey.get(value) != aircr_key) {
            break; // ignored without the key
        }
        exceptions_.set_priority_grouping(prigroup.get(value));
        if (vectclractive.in(value)) {
            exceptions_.clear_active();
        }
        if (vectreset.in(value)) {
            host_.unimplemented("SCB_AIRCR = " + hex(value, 8) +
                                ": VECTRESET (a debugger's core-only reset) is not modelled");
        }
        // The reset request comes last, so the other fields of the same write have been dealt with
        // before the host is asked.
        if (sysresetreq.in(value)) {
            host_.chip_reset(ResetCause::software);
        }
        break;
    case shpr1:
    case shpr2:
    case shpr3:
        write_priorities(offset, value, lanes);
        break;
    case shcsr:
        // write_system_handler_state() applies every row of the table, so it needs a complete
        // value. With the state 0x00070080 and a byte write of 0 to the lowest byte, the merge
        // gives 0x00070000: SVCall's active bit goes and the three fault enables stay.
        write_system_handler_state((system_handler_state() & ~lanes) | written);
        break;
    default: // DFSR, AFSR, CPACR and the feature registers
        write_by_rules(offset, value, lanes);
        break;
    }
}

// A preset has no side effect: the fault status registers take the value as it
// is, AIRCR only its PRIGROUP; the other views are written.
void Scb::preset(std::uint32_t offset, std::uint32_t value) {
    SystemControlRegisters& r = exceptions_.registers();
    switch (offset) {
    case aircr:
        exceptions_.set_priority_grouping(prigroup.get(value));
        break;
    case cfsr:
        // Set directly because write() would treat the ones as clears: a preset of 0x100 sent that
        // way would leave the bit at 0. The mask keeps bits that do not exist from showing up in
        // reads.
        r.cfsr = value & cfsr_bits;
        break;
    case hfsr:
        r.hfsr = value & hfsr_bits;
        break;
    case icsr:
    case vtor:
    case scr:
    case ccr:
    case shpr1:
    case shpr2:
    case shpr3:
    case shcsr:
    case mmfar:
    case bfar:
        // All four lanes are passed, so the value replaces the whole register as far as its write
        // rules allow.
        write(offset, value, all_lanes(4));
        break;
    default:
        Block::preset(offset, value);
        break;
    }
}

std::uint32_t Scb::system_handler_state() const {
    std::uint32_t value = 0;
    for (const HandlerBit& b : handler_bits) {
        const bool set = b.what == HandlerBit::active    ? exceptions_.active(b.exception)
                         : b.what == HandlerBit::pending ? exceptions_.pending(b.exception)
                                                         : exceptions_.enabled(b.exception);
        value |= set ? 1u << b.position : 0;
    }
    return value;
}

void Scb::write_system_handler_state(std::uint32_t value) {
    // Rows whose bit is 0 are applied as well, which clears that active, pending or enable state.
    // The caller must therefore pass the current state merged with the change, not just the bits
    // it wants set.
    for (const HandlerBit& b : handler_bits) {
        const bool set = (value >> b.position) & 1;
        switch (b.what) {
        case HandlerBit::active:
            exceptions_.set_active(b.exception, set);
            break;
        case HandlerBit::pending:
            exceptions_.set_pending(b.exception, set);
            break;
        case HandlerBit::enable:
            exceptions_.set_enabled(b.exception, set);
            break;
        }
    }
}

std::uint32_t Scb::priorities(std::uint32_t offset) const {
    std::uint32_t value = 0;
    for (unsigned byte = 0; byte < 4; ++byte) {
        // The priority is widened to 32 bits before the shift, so byte 3 does not run into the
        // sign bit of an int. PendSV at 0xF0 and SysTick at 0xE0, with the other two at 0, make
        // SHPR3 read 0xE0F00000.
        value |= std::uint32_t{exceptions_.priority(shpr_exception(offset, byte))} << (8 * byte);
    }
    return value;
}

void Scb::write_priorities(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) {
    for (unsigned byte = 0; byte < 4; ++byte) {
        // Exceptions whose byte was not accessed keep their priority. A byte write of 0x40 to the
        // top of SHPR2 arrives with lanes 0xFF000000 and sets SVCall alone.
        if ((lanes >> (8 * byte)) & 0xFF) {
            exceptions_.set_priority(shpr_exception(offset, byte),
                                     static_cast<std::uint8_t>(value >> (8 * byte)));
        }
    }
}

} // namespace k60sim::models
