#include "chip/models/scb.hpp"

#include <array>

namespace k60sim::models {

namespace {

// CCR at reset: STKALIGN set, as on r0p1.
constexpr std::uint32_t ccr_reset = 0x00000200;

constexpr std::array registers{
    Register{Scb::cpuid, 4, "CPUID", 0x410FC241},
    Register{Scb::icsr, 4, "ICSR", 0},
    Register{Scb::vtor, 4, "VTOR", 0},
    Register{Scb::aircr, 4, "AIRCR", 0xFA050000},
    Register{Scb::scr, 4, "SCR", 0},
    Register{Scb::ccr, 4, "CCR", ccr_reset},
    Register{Scb::shpr1, 4, "SHPR1", 0},
    Register{Scb::shpr2, 4, "SHPR2", 0},
    Register{Scb::shpr3, 4, "SHPR3", 0},
    Register{Scb::shcsr, 4, "SHCSR", 0},
    Register{Scb::cfsr, 4, "CFSR", 0},
    Register{Scb::hfsr, 4, "HFSR", 0},
    Register{Scb::dfsr, 4, "DFSR", 0},
    Register{Scb::mmfar, 4, "MMFAR", 0},
    Register{Scb::bfar, 4, "BFAR", 0},
    Register{Scb::afsr, 4, "AFSR", 0},
    Register{0x40, 4, "ID_PFR0", 0x00000030},
    Register{0x44, 4, "ID_PFR1", 0x00000200},
    Register{0x48, 4, "ID_DFR0", 0x00100000},
    Register{0x4C, 4, "ID_AFR0", 0},
    Register{0x50, 4, "ID_MMFR0", 0x00100030},
    Register{0x54, 4, "ID_MMFR1", 0},
    Register{0x58, 4, "ID_MMFR2", 0x01000000},
    Register{0x5C, 4, "ID_MMFR3", 0},
    Register{0x60, 4, "ID_ISAR0", 0x01101110},
    Register{0x64, 4, "ID_ISAR1", 0x02111000},
    Register{0x68, 4, "ID_ISAR2", 0x21112231},
    Register{0x6C, 4, "ID_ISAR3", 0x01111110},
    Register{0x70, 4, "ID_ISAR4", 0x01310132},
    Register{Scb::cpacr, 4, "CPACR", 0},
};

constexpr std::uint32_t aircr_key = 0x05FA;
constexpr std::uint32_t aircr_key_read = 0xFA05;
// ICSR: NMIPENDSET, PENDSVSET, PENDSVCLR, PENDSTSET, PENDSTCLR.
constexpr std::uint32_t icsr_pending_controls = 0x9E000000;
// AIRCR: VECTCLRACTIVE and VECTRESET.
constexpr std::uint32_t aircr_unmodelled = 0x00000003;
// SCR: SEVONPEND, SLEEPDEEP, SLEEPONEXIT.
constexpr std::uint32_t scr_writable = 0x00000016;
// CCR: NONBASETHRDENA, USERSETMPEND, UNALIGN_TRP, DIV_0_TRP, BFHFNMIGN, STKALIGN.
constexpr std::uint32_t ccr_writable = 0x0000031B;
// SHPRn: the K60 implements the top four bits of each priority byte.
constexpr std::uint32_t shpr_writable = 0xF0F0F0F0;
// SHCSR: the enables of the memory management, bus and usage faults.
constexpr std::uint32_t shcsr_fault_enables = 0x00070000;
// CFSR, HFSR, DFSR bits that exist; all write-1-to-clear.
constexpr std::uint32_t cfsr_bits = 0x030FBFBB;
constexpr std::uint32_t hfsr_bits = 0xC0000002;
constexpr std::uint32_t dfsr_bits = 0x0000001F;
// CPACR: CP10 and CP11 (the K60 has no FPU, but the field is storage).
constexpr std::uint32_t cpacr_writable = 0x00F00000;

} // namespace

Scb::Scb(ModelHost& host) : Block(host, "SCB", registers) {}

void Scb::reset() {
    Block::reset();
    active_exception_ = 0;
}

std::uint32_t Scb::read(std::uint32_t offset) {
    switch (offset) {
    case icsr:
        return vectactive.put(active_exception_);
    default:
        return stored(offset);
    }
}

void Scb::write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) {
    const std::uint32_t written = value & lanes;
    switch (offset) {
    case cpuid:
        break; // read-only
    case icsr:
        if (written & icsr_pending_controls) {
            host_.unimplemented("SCB_ICSR = " + hex(value, 8) +
                                ": pending an exception from software is not modelled");
        }
        break;
    case vtor:
        store(offset, value, lanes, tbloff.mask());
        break;
    case aircr:
        if (lanes != all_lanes(4) || vectkey.get(value) != aircr_key) {
            break; // ignored without the key
        }
        stored(aircr) = vectkey.put(aircr_key_read) | prigroup.put(prigroup.get(value));
        if (value & aircr_unmodelled) {
            host_.unimplemented("SCB_AIRCR = " + hex(value, 8) +
                                ": VECTRESET and VECTCLRACTIVE are not modelled");
        }
        if (sysresetreq.in(value)) {
            host_.chip_reset(ResetCause::software);
        }
        break;
    case scr:
        store(offset, value, lanes, scr_writable);
        break;
    case ccr:
        store(offset, value, lanes, ccr_writable);
        if (stored(ccr) != ccr_reset) {
            host_.unimplemented("SCB_CCR = " + hex(stored(ccr), 8) +
                                ": the core's trapping and stacking options are not modelled");
        }
        break;
    case shpr1:
    case shpr2:
    case shpr3:
        store(offset, value, lanes, shpr_writable);
        break;
    case shcsr:
        store(offset, value, lanes);
        if (written & shcsr_fault_enables) {
            host_.unimplemented("SCB_SHCSR = " + hex(value, 8) +
                                ": the fault enables are not modelled (every fault escalates "
                                "to the hard fault)");
        }
        break;
    case cfsr:
        stored(cfsr) = clear_written_ones(stored(cfsr), value, lanes, cfsr_bits);
        break;
    case hfsr:
        stored(hfsr) = clear_written_ones(stored(hfsr), value, lanes, hfsr_bits);
        break;
    case dfsr:
        stored(dfsr) = clear_written_ones(stored(dfsr), value, lanes, dfsr_bits);
        break;
    case mmfar:
    case bfar:
    case afsr:
        store(offset, value, lanes);
        break;
    case cpacr:
        store(offset, value, lanes, cpacr_writable);
        break;
    default:
        break; // feature registers: read-only
    }
}

void Scb::set_active_exception(unsigned number) {
    active_exception_ = number & 0x1FF;
}

} // namespace k60sim::models
