/*
 * Translates bus accesses to the interrupt controller's registers into calls on the core's
 * exception state. The enable, pending and active bits and the priorities live behind
 * ExceptionControl; Nvic and SoftwareTrigger hold just a reference to it, so an IRQ pended through
 * STIR shows in ISPR when both blocks share one object. Nvic turns an offset and a bit or byte
 * position into an IRQ number, then into an exception number. Offsets from ipr up are handled by
 * bytes, the banks below it by bits.
 */
#include "chip/models/nvic.hpp"

#include <array>

namespace k60sim::models {

namespace {

constexpr std::array registers{
    Register{0x000, 4, "ISER0", 0}, Register{0x004, 4, "ISER1", 0}, Register{0x008, 4, "ISER2", 0},
    Register{0x080, 4, "ICER0", 0}, Register{0x084, 4, "ICER1", 0}, Register{0x088, 4, "ICER2", 0},
    Register{0x100, 4, "ISPR0", 0}, Register{0x104, 4, "ISPR1", 0}, Register{0x108, 4, "ISPR2", 0},
    Register{0x180, 4, "ICPR0", 0}, Register{0x184, 4, "ICPR1", 0}, Register{0x188, 4, "ICPR2", 0},
    Register{0x200, 4, "IABR0", 0}, Register{0x204, 4, "IABR1", 0}, Register{0x208, 4, "IABR2", 0},
    Register{0x300, 4, "IPR0", 0},  Register{0x304, 4, "IPR1", 0},  Register{0x308, 4, "IPR2", 0},
    Register{0x30C, 4, "IPR3", 0},  Register{0x310, 4, "IPR4", 0},  Register{0x314, 4, "IPR5", 0},
    Register{0x318, 4, "IPR6", 0},  Register{0x31C, 4, "IPR7", 0},  Register{0x320, 4, "IPR8", 0},
    Register{0x324, 4, "IPR9", 0},  Register{0x328, 4, "IPR10", 0}, Register{0x32C, 4, "IPR11", 0},
    Register{0x330, 4, "IPR12", 0}, Register{0x334, 4, "IPR13", 0}, Register{0x338, 4, "IPR14", 0},
    Register{0x33C, 4, "IPR15", 0}, Register{0x340, 4, "IPR16", 0}, Register{0x344, 4, "IPR17", 0},
    Register{0x348, 4, "IPR18", 0}, Register{0x34C, 4, "IPR19", 0}, Register{0x350, 4, "IPR20", 0},
    Register{0x354, 4, "IPR21", 0}, Register{0x358, 4, "IPR22", 0}, Register{0x35C, 4, "IPR23", 0},
};

constexpr std::array stir_register{Register{0, 4, "STIR", 0}};

// Exception numbers 0-15 belong to the core itself, so IRQ 5 is exception 21.
constexpr unsigned first_irq = 16;
constexpr std::uint32_t bank_bytes = 0x80; // ISER, ICER, ... 32 words apart each
constexpr Field intid{0, 9};

} // namespace

Nvic::Nvic(ModelHost& host, ExceptionControl& exceptions)
    : Block(host, "NVIC", registers), exceptions_(exceptions) {}

std::uint32_t Nvic::read(std::uint32_t offset) {
    if (offset >= ipr) {
        std::uint32_t value = 0;
        for (unsigned byte = 0; byte < 4; ++byte) {
            // One priority byte per IRQ: offset 0x304, byte 1, is IRQ 5. The last word, 0x35C,
            // covers IRQ 92-95, and its top byte stays 0 because the lines end at 94.
            const unsigned irq = offset - ipr + byte;
            if (irq < line_count) {
                value |= std::uint32_t{exceptions_.priority(first_irq + irq)} << (8 * byte);
            }
        }
        return value;
    }
    // Rounds down to the start of the bank; the word within it gives the first IRQ. Offset 0x188
    // is bank 0x180, word 2, so bit 0 is IRQ 64 and the loop ends at bit 30, IRQ 94.
    const std::uint32_t bank = offset / bank_bytes * bank_bytes;
    const unsigned first = (offset - bank) / 4 * 32;
    std::uint32_t value = 0;
    for (unsigned bit = 0; bit < 32 && first + bit < line_count; ++bit) {
        const unsigned number = first_irq + first + bit;
        // ISER and ICER both show the enables; what is left after IABR is ISPR and ICPR, which
        // both show the pending bits.
        const bool set = bank == iser || bank == icer ? exceptions_.enabled(number)
                         : bank == iabr               ? exceptions_.active(number)
                                                      : exceptions_.pending(number);
        value |= set ? 1u << bit : 0;
    }
    return value;
}

void Nvic::write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) {
    const std::uint32_t written = value & lanes;
    if (offset >= ipr) {
        for (unsigned byte = 0; byte < 4; ++byte) {
            const unsigned irq = offset - ipr + byte;
            // A byte outside the lanes keeps its priority, so a byte store changes one IRQ and not
            // its neighbours in the word.
            if (((lanes >> (8 * byte)) & 0xFF) != 0 && irq < line_count) {
                exceptions_.set_priority(first_irq + irq,
                                         static_cast<std::uint8_t>(value >> (8 * byte)));
            }
        }
        return;
    }
    const std::uint32_t bank = offset / bank_bytes * bank_bytes;
    const unsigned first = (offset - bank) / 4 * 32;
    for (unsigned bit = 0; bit < 32 && first + bit < line_count; ++bit) {
        if (((written >> bit) & 1) == 0) {
            continue; // writes of 0 change nothing in the set and clear registers
        }
        const unsigned number = first_irq + first + bit;
        switch (bank) {
        case iser:
            exceptions_.set_enabled(number, true);
            break;
        case icer:
            exceptions_.set_enabled(number, false);
            break;
        case ispr:
            exceptions_.set_pending(number, true);
            break;
        case icpr:
            exceptions_.set_pending(number, false);
            break;
        default:
            break; // IABR is read-only
        }
    }
}

// A preset is the write itself: the state bits have no other side effect.
void Nvic::preset(std::uint32_t offset, std::uint32_t value) {
    // With the four byte lanes selected, a preset of an IPR word sets the priorities of four IRQs
    // at once.
    write(offset, value, all_lanes(4));
}

SoftwareTrigger::SoftwareTrigger(ModelHost& host, ExceptionControl& exceptions)
    : Block(host, "NVIC", stir_register), exceptions_(exceptions) {}

std::uint32_t SoftwareTrigger::read(std::uint32_t) {
    return 0; // write-only
}

void SoftwareTrigger::write(std::uint32_t, std::uint32_t value, std::uint32_t lanes) {
    // Nine bits are taken, so 0x203 pends IRQ 3; numbers from 95 to 511 fail the range check and
    // do nothing.
    const std::uint32_t irq = intid.get(value & lanes);
    if (irq < Nvic::line_count) {
        exceptions_.set_pending(first_irq + irq, true);
    }
}

} // namespace k60sim::models
