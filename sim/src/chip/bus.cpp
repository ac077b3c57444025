#include "chip/bus.hpp"

#include "chip/bit_band.hpp"

#include <stdexcept>

namespace k60sim {

using models::Block;

namespace {

std::string access_text(bool write, unsigned width, const std::string& name) {
    return std::to_string(8 * width) + "-bit " + (write ? "write of " : "read of ") + name;
}

// What the SCS page holds outside the blocks mapped there.
std::string system_space_name(std::uint32_t address) {
    if (address >= 0xE000ED90 && address < 0xE000EDC0) {
        return "the core's MPU registers";
    }
    return "the system control space";
}

// The decoding table: one entry per 4 KB page of the peripheral space, one for
// the SCS page after them, then one per page of the debug space.
constexpr unsigned page_bits = 12;
constexpr std::size_t peripheral_pages = Bus::peripheral_size >> page_bits;
constexpr std::size_t system_page = peripheral_pages;
constexpr std::size_t first_debug_page = system_page + 1;
constexpr std::size_t page_count = first_debug_page + (Bus::debug_size >> page_bits);

// The table entry of the page that holds `address`, or page_count outside the chip.
std::size_t page_of(std::uint32_t address) {
    if (address - Bus::peripheral_base < Bus::peripheral_size) {
        return (address - Bus::peripheral_base) >> page_bits;
    }
    if (address - Bus::system_base < Bus::system_size) {
        return system_page;
    }
    if (address - Bus::debug_base < Bus::debug_size) {
        return first_debug_page + ((address - Bus::debug_base) >> page_bits);
    }
    return page_count;
}

// The registers an access of `width` bytes at `offset` reaches: the one that
// holds `offset` when the access is no wider than it (`shift`: where the
// access's bytes lie in it), else each of the consecutive registers the
// access covers (`at`: where the register's bytes lie in the access).
template <typename Visit>
void for_each_register(const Block& block, const models::Register& reg, std::uint32_t offset,
                       unsigned width, Visit visit) {
    if (width <= reg.width) {
        visit(reg, 8 * (offset - reg.offset), 0u);
        return;
    }
    for (unsigned at = 0; at < width; at += reg.width) {
        if (const models::Register* part = block.find(offset + at)) {
            visit(*part, 0u, 8 * at);
        }
    }
}

// The lanes of register `reg` an access of `width` bytes covers, at `shift`.
std::uint32_t lanes_of(const models::Register& reg, unsigned width, unsigned shift) {
    return models::all_lanes(std::min(width, reg.width)) << shift;
}

struct BitBandTarget {
    std::uint32_t address; // the access of the alias's width that holds the bit
    unsigned bit;          // within it
};

bool bit_band_access(std::uint32_t address, unsigned width) {
    return peripheral_bit_band.contains(address) && (width == 1 || width == 2 || width == 4);
}

BitBandTarget bit_band_target(std::uint32_t alias, unsigned width) {
    const BitBandRegion::Bit bit = peripheral_bit_band.bit_of(alias);
    const std::uint32_t aligned = bit.byte & ~(width - 1);
    return {aligned, 8 * (bit.byte - aligned) + bit.bit};
}

} // namespace

Bus::Bus(ModelHost& host, const models::Sim& gates, std::function<void()> bring_up_to_date)
    : host_(host), gates_(gates), bring_up_to_date_(std::move(bring_up_to_date)),
      pages_(page_count) {}

void Bus::map(Mapping mapping) {
    const Mapping& m = mappings_.emplace_back(std::move(mapping));
    const std::uint32_t last = m.base + m.size - 1;
    for (std::uint32_t page = m.base >> page_bits; page <= last >> page_bits; ++page) {
        std::vector<const Mapping*>& blocks = pages_.at(page_of(page << page_bits));
        for (const Mapping* other : blocks) {
            if (m.base <= other->base + (other->size - 1) && other->base <= last) {
                throw std::logic_error("chip map: " + m.block->name() + " at " + hex(m.base, 8) +
                                       " overlaps " + other->block->name());
            }
        }
        blocks.push_back(&m);
    }
}

Bus::Target Bus::decode(std::uint32_t address) const {
    const std::size_t page = page_of(address);
    if (page == page_count) {
        return {};
    }
    for (const Mapping* m : pages_[page]) {
        if (address >= m->base && address - m->base < m->size) {
            return {m, address - m->base};
        }
    }
    return {};
}

// Checks common to reads and writes; ok means: go ahead with `target`.
AccessStatus Bus::admit(const Target& target, std::uint32_t address, unsigned width,
                        bool write) const {
    if (width != 1 && width != 2 && width != 4) {
        host_.guest_error(std::to_string(width) + "-byte access at " + hex(address, 8));
        return AccessStatus::bus_fault;
    }
    if (address % width != 0) {
        host_.guest_error("misaligned " + std::to_string(8 * width) + "-bit " +
                          (write ? "write" : "read") + " at " + hex(address, 8));
        return AccessStatus::bus_fault;
    }
    const Mapping& m = *target.mapping;
    if (m.gate && !gates_.gate_open(*m.gate)) {
        std::string name = m.block->register_name(target.offset);
        host_.guest_error(access_text(write, width, name.empty() ? hex(address, 8) : name) +
                          " with its clock gate " + models::Sim::gate_name(*m.gate) + " off");
        return AccessStatus::bus_fault;
    }
    return AccessStatus::ok;
}

// An address no block decodes: an access to the system space the blocks leave
// out is reported as unimplemented and goes on (a read gives 0); elsewhere
// nothing is there.
AccessStatus Bus::outside_the_models(std::uint32_t address, unsigned width, bool write) {
    if (address >= system_base && address - system_base < system_size) {
        host_.unimplemented(access_text(write, width, hex(address, 8)) + ": " +
                            system_space_name(address) + " is not modelled");
        return AccessStatus::ok;
    }
    return AccessStatus::unmapped;
}

void Bus::report_hole(const Block& block, std::uint32_t address, std::uint32_t offset,
                      unsigned width, bool write) {
    const std::string what = block.unmodelled_at(offset);
    if (what.empty()) {
        host_.guest_error(access_text(write, width, hex(address, 8)) + ": " + block.name() +
                          " has no register there");
    } else if (reported_.emplace(address, write).second) {
        host_.unimplemented(access_text(write, width, what + " (" + hex(address, 8) + ")") +
                            ": the " + block.name() + " model leaves it out");
    }
}

void Bus::report_width(const models::Register& reg, const Block& block, unsigned width,
                       bool write) {
    host_.guest_error(access_text(write, width, block.name() + "_" + std::string(reg.name)) + ": " +
                      block.name() + " registers are " + std::to_string(8 * reg.width) +
                      " bits wide");
}

// An access to a block k60sim does not model: a register reads its reset value
// and ignores writes; the first read and the first write of each are reported.
// Widths are judged as for the models; an offset with nothing there is a hole.
std::uint32_t Bus::access_unmodelled(models::UnmodelledBlock& block, std::uint32_t address,
                                     std::uint32_t offset, unsigned width, bool write) {
    if (!block.exists_at(offset)) {
        report_hole(block, address, offset, width, write);
        return 0;
    }
    if (const models::Register* reg = block.find(offset); reg && reg->width != width) {
        report_width(*reg, block, width, write);
    }
    if (block.first_access(offset, write)) {
        host_.unimplemented(
            access_text(write, width, block.name_at(offset) + " (" + hex(address, 8) + ")") +
            ": the " + block.name() + " is not modelled");
    }
    return write ? 0 : block.read_bytes(offset, width);
}

AccessStatus Bus::read(std::uint32_t address, unsigned width, std::uint32_t& value) {
    value = 0;
    if (bit_band_access(address, width)) {
        const BitBandTarget target = bit_band_target(address, width);
        std::uint32_t word = 0;
        const AccessStatus status = read(target.address, width, word);
        value = (word >> target.bit) & 1;
        return status;
    }
    const Target target = decode(address);
    if (!target.mapping) {
        return outside_the_models(address, width, false);
    }
    const AccessStatus admitted = admit(target, address, width, false);
    if (admitted != AccessStatus::ok) {
        return admitted;
    }
    if (models::UnmodelledBlock* unmodelled = target.mapping->unmodelled) {
        value = access_unmodelled(*unmodelled, address, target.offset, width, false);
        return AccessStatus::ok;
    }
    bring_up_to_date_();
    Block& block = *target.mapping->block;
    const models::Register* reg = block.find(target.offset);
    if (!reg) {
        report_hole(block, address, target.offset, width, false);
        return AccessStatus::ok;
    }
    // A wider read is reported before the registers it covers are read, a
    // narrower one after, as the notes of their reads come in that order.
    if (width > reg->width) {
        report_width(*reg, block, width, false);
    }
    for_each_register(block, *reg, target.offset, width,
                      [&](const models::Register& part, unsigned shift, unsigned at) {
                          value |=
                              ((block.read(part.offset) & lanes_of(part, width, shift)) >> shift)
                              << at;
                      });
    if (width < reg->width && !target.mapping->narrow_access) {
        report_width(*reg, block, width, false);
    }
    return AccessStatus::ok;
}

AccessStatus Bus::write(std::uint32_t address, unsigned width, std::uint32_t value) {
    if (bit_band_access(address, width)) {
        // The read-modify-write the bus makes: the other bits are written back
        // as read (a write-1-to-clear flag read as 1 is cleared, as on the chip).
        const BitBandTarget target = bit_band_target(address, width);
        std::uint32_t word = 0;
        const AccessStatus status = read(target.address, width, word);
        if (status != AccessStatus::ok) {
            return status;
        }
        return write(target.address, width, with_bit(word, target.bit, value));
    }
    const Target target = decode(address);
    if (!target.mapping) {
        return outside_the_models(address, width, true);
    }
    const AccessStatus admitted = admit(target, address, width, true);
    if (admitted != AccessStatus::ok) {
        return admitted;
    }
    if (models::UnmodelledBlock* unmodelled = target.mapping->unmodelled) {
        access_unmodelled(*unmodelled, address, target.offset, width, true);
        return AccessStatus::ok;
    }
    const Picoseconds now = host_.now();
    bring_up_to_date_();
    Block& block = *target.mapping->block;
    const models::Register* reg = block.find(target.offset);
    if (!reg) {
        report_hole(block, address, target.offset, width, true);
        return AccessStatus::ok;
    }
    if (width != reg->width && (width > reg->width || !target.mapping->narrow_access)) {
        report_width(*reg, block, width, true);
    }
    const std::uint32_t before = block.stored_value(reg->offset);
    for_each_register(block, *reg, target.offset, width,
                      [&](const models::Register& part, unsigned shift, unsigned at) {
                          const std::uint32_t lanes = lanes_of(part, width, shift);
                          block.bus_write(part.offset, ((value >> at) << shift) & lanes, lanes);
                      });
    if (target.mapping->after_write) {
        target.mapping->after_write({reg->offset, before, target.offset, width, now});
    }
    return AccessStatus::ok;
}

bool Bus::preset(std::uint32_t address, unsigned width, std::uint32_t value) {
    const Target target = decode(address);
    if (!target.mapping || (width != 1 && width != 2 && width != 4)) {
        return false;
    }
    Block& block = *target.mapping->block;
    const models::Register* reg = block.find(target.offset);
    if (!reg) {
        return false;
    }
    for_each_register(block, *reg, target.offset, width,
                      [&](const models::Register& part, unsigned shift, unsigned at) {
                          const std::uint32_t lanes = lanes_of(part, width, shift);
                          const std::uint32_t old =
                              lanes == models::all_lanes(part.width) ? 0 : block.read(part.offset);
                          block.preset(part.offset,
                                       (old & ~lanes) | (((value >> at) << shift) & lanes));
                      });
    return true;
}

std::string Bus::register_name(std::uint32_t address) const {
    if (peripheral_bit_band.contains(address)) {
        const BitBandTarget bit = bit_band_target(address, 1);
        const Target target = decode(bit.address);
        const models::Register* reg =
            target.mapping ? target.mapping->block->find(target.offset) : nullptr;
        if (!reg) {
            return {};
        }
        return target.mapping->block->register_name(target.offset) + " bit " +
               std::to_string(8 * (target.offset - reg->offset) + bit.bit) + " (bit-band)";
    }
    const Target target = decode(address);
    return target.mapping ? target.mapping->block->register_name(target.offset) : std::string();
}

bool Bus::read_is_steady(std::uint32_t address, unsigned width) const {
    const Target target = decode(address);
    if (!target.mapping || (target.mapping->gate && !gates_.gate_open(*target.mapping->gate))) {
        return false;
    }
    if (const models::UnmodelledBlock* unmodelled = target.mapping->unmodelled) {
        return unmodelled->exists_at(target.offset);
    }
    const Block& block = *target.mapping->block;
    const models::Register* reg = block.find(target.offset);
    return reg && reg->offset == target.offset && reg->width == width &&
           block.read_is_steady(reg->offset);
}

std::string Bus::never_changes(std::uint32_t address, std::uint32_t value) const {
    const Target target = decode(address);
    if (!target.mapping) {
        return {};
    }
    const Block& block = *target.mapping->block;
    const models::Register* reg = block.find(target.offset);
    if (!reg) {
        return {};
    }
    const unsigned shift = 8 * (target.offset - reg->offset);
    return block.never_changes(reg->offset, value << shift);
}

} // namespace k60sim
