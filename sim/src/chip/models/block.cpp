/*
 * Builds a register file from a table of descriptions and applies bus writes to it. A bus write
 * goes through the virtual write(), which by default lets the register's access rules compute the
 * new stored value. The result is then checked for fields that are stored but not acted on.
 * Accesses by offset find their slot through a byte map made once in the constructor.
 */
#include "chip/models/block.hpp"

#include <stdexcept>

namespace k60sim::models {

Block::Block(ModelHost& host, std::string name, std::span<const Register> registers)
    : port_(host), host_(port_), name_(std::move(name)), registers_(registers),
      values_(registers.size()) {
    for (std::size_t i = 0; i < registers_.size(); ++i) {
        const Register& reg = registers_[i];
        // The table need not be sorted: the map grows to the end of each register that reaches
        // past it. A 4-byte register at offset 4 needs 8 entries, and bytes that no register
        // covers stay -1.
        if (register_at_.size() < reg.offset + reg.width) {
            register_at_.resize(reg.offset + reg.width, -1);
        }
        for (unsigned byte = 0; byte < reg.width; ++byte) {
            register_at_[reg.offset + byte] = static_cast<std::int16_t>(i);
        }
        const AccessRules& rules = reg.rules;
        if ((rules.writable & rules.w1c) | (rules.writable & rules.w0c) | (rules.w1c & rules.w0c)) {
            // A bit with two rules is a mistake in the model's table.
            throw std::logic_error(name_ + "_" + std::string(reg.name) +
                                   ": a bit is both writable and cleared by a write");
        }
    }
}

const Register* Block::find(std::uint32_t offset) const {
    if (offset >= register_at_.size() || register_at_[offset] < 0) {
        return nullptr;
    }
    return &registers_[static_cast<std::size_t>(register_at_[offset])];
}

void Block::reset() {
    // A model's reset() that calls this one must ask for new update times afterwards, or they are
    // withdrawn here.
    withdraw_updates();
    for (std::size_t i = 0; i < registers_.size(); ++i) {
        values_[i] = registers_[i].reset;
    }
}

void Block::bus_write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) {
    write(offset, value, lanes);
    const Register& reg = registers_[index_of(offset)];
    if (!reg.rules.unmodelled.empty()) {
        report_unmodelled_fields(reg);
    }
}

void Block::write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) {
    write_by_rules(offset, value, lanes);
}

void Block::report_unmodelled_fields(const Register& reg) {
    const std::uint32_t value = stored(reg.offset);
    for (const UnmodelledField& field : reg.rules.unmodelled) {
        // Both sides are compared in place, unshifted: for mask 0x30, `modelled` must be 0x10 to
        // mean a field value of 1.
        if ((value & field.mask) != field.modelled) {
            host_.unimplemented(name_ + "_" + std::string(reg.name) + " = " +
                                hex(value, 2 * reg.width) + ": " + std::string(field.what));
            return;
        }
    }
}

void Block::update(Picoseconds) {}

bool Block::update_if_due(Picoseconds now) {
    if (!port_.take_due(now)) {
        return false;
    }
    update(now);
    return true;
}

void Block::clocks_changed(Picoseconds) {}

void Block::preset(std::uint32_t offset, std::uint32_t value) {
    stored(offset) = value;
}

bool Block::read_is_steady(std::uint32_t) const {
    return false;
}

std::string Block::never_changes(std::uint32_t, std::uint32_t) const {
    return {};
}

std::string Block::unmodelled_at(std::uint32_t) const {
    return {};
}

std::size_t Block::index_of(std::uint32_t offset) const {
    // find() accepts any byte of a register, but this needs its first one: with a 4-byte register
    // at 4, find(6) succeeds and index_of(6) throws.
    if (const Register* reg = find(offset); reg && reg->offset == offset) {
        return static_cast<std::size_t>(reg - registers_.data());
    }
    // Models name only registers of their own table; anything else is a bug of the model.
    throw std::logic_error(name_ + ": no register at offset " + hex(offset, 3));
}

std::uint32_t& Block::stored(std::uint32_t offset) {
    return values_[index_of(offset)];
}

std::uint32_t Block::stored(std::uint32_t offset) const {
    return values_[index_of(offset)];
}

void Block::write_by_rules(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) {
    const std::size_t index = index_of(offset);
    // With writable 0x0F and w1c 0xF0, writing 0x23 over a stored 0xA5 clears bit 5 and replaces
    // the low four bits, which gives 0x83.
    values_[index] = registers_[index].rules.after_write(values_[index], value, lanes);
}

std::uint32_t Block::by_rules(std::uint32_t offset, std::uint32_t current, std::uint32_t value,
                              std::uint32_t lanes) const {
    return registers_[index_of(offset)].rules.after_write(current, value, lanes);
}

std::string Block::register_name(std::uint32_t offset) const {
    const Register* reg = find(offset);
    return reg ? name_ + "_" + std::string(reg->name) : std::string();
}

} // namespace k60sim::models
