/*
 * Answers accesses to a block from its map entry, which is held by reference and must outlive the
 * block. A listed register is looked up first, then a named area, and a name falls back to the
 * bare offset.
 */
#include "chip/models/unmodelled_block.hpp"

namespace k60sim::models {

UnmodelledBlock::UnmodelledBlock(ModelHost& host, const UnmodelledBlockInfo& info)
    : Block(host, std::string(info.name), info.registers), info_(info) {
    reset();
}

void UnmodelledBlock::write(std::uint32_t, std::uint32_t, std::uint32_t) {}

bool UnmodelledBlock::read_is_steady(std::uint32_t) const {
    return true;
}

const RegisterArea* UnmodelledBlock::area_at(std::uint32_t offset) const {
    for (const RegisterArea& area : info_.areas) {
        // The unsigned subtraction checks both ends of the area: 0x07C - 0x080 wraps to
        // 0xFFFFFFFC, which is not below a size of 0x100.
        if (offset - area.offset < area.size) {
            return &area;
        }
    }
    return nullptr;
}

bool UnmodelledBlock::exists_at(std::uint32_t offset) const {
    return offset < info_.size && (info_.registers.empty() || find(offset) || area_at(offset));
}

std::string UnmodelledBlock::name_at(std::uint32_t offset) const {
    if (const Register* reg = find(offset)) {
        return name() + "_" + std::string(reg->name);
    }
    const RegisterArea* area = area_at(offset);
    return name() + " " + (area ? std::string(area->name) + " at" : "register at") + " offset " +
           hex(offset, 3);
}

std::uint32_t UnmodelledBlock::read_bytes(std::uint32_t offset, unsigned width) {
    std::uint32_t value = 0;
    for (unsigned at = 0; at < width; ++at) {
        if (const Register* reg = find(offset + at)) {
            // Picks one byte by its distance from the register's start, so an access may span
            // several registers: byte registers holding 3, 2, 1, 0 give 0x00010203.
            const std::uint32_t byte =
                (read(reg->offset) >> (8 * (offset + at - reg->offset))) & 0xFF;
            value |= byte << (8 * at);
        }
    }
    return value;
}

bool UnmodelledBlock::first_access(std::uint32_t offset, bool write) {
    const Register* reg = find(offset);
    return reported_.emplace(reg ? reg->offset : offset, write).second;
}

} // namespace k60sim::models
