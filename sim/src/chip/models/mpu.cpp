#include "chip/models/mpu.hpp"

#include <string>
#include <vector>

namespace k60sim::models {

namespace {

// CESR at reset: SPERR 0, HRL 1, NSP 5, NRGD 1 (12 descriptors), VLD 1; bit 23 reads 1.
constexpr std::uint32_t cesr_reset = 0x00815101;
// Region 0: the whole address space, every right for the core and the other masters.
constexpr std::uint32_t rgd0_end = 0xFFFFFFFF;
constexpr std::uint32_t rgd0_rights = 0x0061F7DF;
// Addresses are in 32-byte units: start bits 4-0 read 0, end bits 4-0 read 1.
constexpr std::uint32_t address_bits = 0xFFFFFFE0;
// Word 3: PID (31-24), PIDMASK (23-16), VLD (0).
constexpr AccessRules word3_rules{.writable = 0xFFFF0001};
// Words 0 and 1 of the other regions, in 32-byte units; region 0's span is fixed.
constexpr AccessRules address_rules{.writable = address_bits};

struct Table {
    std::vector<std::string> names;
    std::vector<Register> registers;
};

const Table& table() {
    static const Table built = [] {
        Table t;
        t.names.reserve(1 + 2 * Mpu::slave_ports + 5 * Mpu::regions);
        const auto add = [&t](std::uint32_t offset, std::string name, std::uint32_t reset,
                              AccessRules rules = {}) {
            t.names.push_back(std::move(name));
            t.registers.push_back({offset, 4, t.names.back(), reset, rules});
        };
        // CESR: SPERR write-1-to-clear, VLD the enable. EARn, EDRn: the errors seen.
        add(Mpu::cesr, "CESR", cesr_reset, {.writable = Mpu::vld.mask(), .w1c = Mpu::sperr.mask()});
        for (unsigned port = 0; port < Mpu::slave_ports; ++port) {
            add(Mpu::ear(port), "EAR" + std::to_string(port), 0, read_only);
            add(Mpu::edr(port), "EDR" + std::to_string(port), 0, read_only);
        }
        for (unsigned region = 0; region < Mpu::regions; ++region) {
            const std::string prefix = "RGD" + std::to_string(region) + "_WORD";
            const bool first = region == 0;
            const AccessRules span = first ? read_only : address_rules;
            add(Mpu::word(region, 0), prefix + "0", 0, span);
            add(Mpu::word(region, 1), prefix + "1", first ? rgd0_end : 0x1F, span);
            add(Mpu::word(region, 2), prefix + "2", first ? rgd0_rights : 0);
            add(Mpu::word(region, 3), prefix + "3", first ? 1 : 0, word3_rules);
        }
        for (unsigned region = 0; region < Mpu::regions; ++region) {
            add(Mpu::rgdaac(region), "RGDAAC" + std::to_string(region),
                region == 0 ? rgd0_rights : 0);
        }
        return t;
    }();
    return built;
}

} // namespace

Mpu::Mpu(ModelHost& host) : Block(host, "MPU", table().registers) {}

void Mpu::write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) {
    write_by_rules(offset, value, lanes);
    if (offset < word(0, 0)) {
        return; // CESR, EARn, EDRn
    }
    if (offset >= rgdaac(0)) {
        const unsigned region = (offset - rgdaac(0)) / 4;
        stored(word(region, 2)) = stored(offset);
        return;
    }
    const unsigned region = (offset - word(0, 0)) / 0x10;
    const unsigned n = (offset - word(0, 0)) % 0x10 / 4;
    if (n == 3) {
        if (vld.in(stored(offset)) && vld.in(value & lanes)) {
            host_.unimplemented(register_name(offset) +
                                " VLD = 1: accesses are not checked against the MPU's regions");
        }
        return; // a write of word 3 itself leaves VLD as written
    }
    if (n == 2) {
        stored(rgdaac(region)) = stored(offset);
    } else if (region == 0) {
        return; // region 0's span is fixed
    }
    stored(word(region, 3)) &= ~vld.mask(); // the descriptor is being rewritten
}

} // namespace k60sim::models
