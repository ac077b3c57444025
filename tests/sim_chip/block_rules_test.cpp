// The access rules a register table carries, applied by Block on its own: the
// writable bits take the value, write-1-to-clear and write-0-to-clear bits
// clear, everything else keeps its value, all within the written lanes; after
// the write the first unmodelled field in use is reported, once per write.
#include "chip/models/block.hpp"
#include "chip_fixture.hpp"

#include <array>
#include <stdexcept>

namespace k60sim::testing {
namespace {

using models::Block;
using models::Register;
using models::UnmodelledField;

constexpr std::uint32_t ctrl = 0x0, flags = 0x4, id = 0x8, mode = 0xC;

constexpr std::array mode_fields{
    UnmodelledField{0x80, "the fast mode is not modelled"},
    UnmodelledField{0x0C, "only SEL = 1 is modelled", 0x04},
};

// CTRL: flags in 31-24 (write 1 to clear), controls in 23-16 and 7-0, status
// in 15-8 (the model's). FLAGS: 15-8 clear when written 0, 7-0 controls.
constexpr std::array registers{
    Register{ctrl, 4, "CTRL", 0xFF00AB00, {.writable = 0x00FF00FF, .w1c = 0xFF000000}},
    Register{flags, 2, "FLAGS", 0xFF00, {.writable = 0x00FF, .w0c = 0xFF00}},
    Register{id, 4, "ID", 0x12345678, models::read_only},
    Register{mode, 1, "MODE", 0x04, {.writable = 0xFC, .unmodelled = mode_fields}},
};

class RuledBlock final : public Block {
  public:
    explicit RuledBlock(ModelHost& host) : Block(host, "TEST", registers) { reset(); }
};

struct WriteCase {
    const char* what;
    std::uint32_t offset;
    std::uint32_t value;
    std::uint32_t lanes;
    std::uint32_t expected;
};

constexpr WriteCase write_cases[] = {
    {"zeros: controls clear, flags and status stay", ctrl, 0, 0xFFFFFFFF, 0xFF00AB00},
    {"ones: controls set, flags clear, status stays", ctrl, 0xFFFFFFFF, 0xFFFFFFFF, 0x00FFABFF},
    {"byte 3: ones clear only their flags", ctrl, 0x0F000000, 0xFF000000, 0xF000AB00},
    {"byte 0: ones outside the lane do nothing", ctrl, 0xFFFFFFFF, 0x000000FF, 0xFF00ABFF},
    {"upper half: a flag clears, a control field takes its value", ctrl, 0x01230000, 0xFFFF0000,
     0xFE23AB00},
    {"write 0 to clear: zeros in the lane clear", flags, 0x0F00, 0xFF00, 0x0F00},
    {"write 0 to clear: the other lane leaves the flags", flags, 0x0000, 0x00FF, 0xFF00},
    {"write 0 to clear: ones keep the flags, controls set", flags, 0xFFFF, 0xFFFF, 0xFFFF},
    {"read-only: nothing changes", id, 0xFFFFFFFF, 0xFFFFFFFF, 0x12345678},
    {"writable mask: read-only bits keep their value", mode, 0x07, 0xFF, 0x04},
};

TEST(BlockRules, WriteAppliesTheRulesWithinTheLanes) {
    for (const WriteCase& c : write_cases) {
        FakeHost host;
        RuledBlock block(host);
        block.bus_write(c.offset, c.value, c.lanes);
        EXPECT_EQ(block.read(c.offset), c.expected) << c.what;
        EXPECT_TRUE(host.unimplemented_uses.empty()) << c.what;
    }
}

struct ReportCase {
    std::uint32_t value;
    const char* expected; // "" for no report
};

constexpr ReportCase report_cases[] = {
    {0x04, ""},                                                // SEL = 1, fast mode off
    {0x84, "TEST_MODE = 0x84: the fast mode is not modelled"}, // the first field
    {0x88, "TEST_MODE = 0x88: the fast mode is not modelled"}, // both: the first only
    {0x0B, "TEST_MODE = 0x08: only SEL = 1 is modelled"},      // the value as stored
    {0x00, "TEST_MODE = 0x00: only SEL = 1 is modelled"},      // a field left its value
};

TEST(BlockRules, AWriteReportsTheFirstUnmodelledFieldInUseOnce) {
    for (const ReportCase& c : report_cases) {
        FakeHost host;
        RuledBlock block(host);
        block.bus_write(mode, c.value, 0xFF);
        if (*c.expected == '\0') {
            EXPECT_TRUE(host.unimplemented_uses.empty()) << hex(c.value, 2);
        } else {
            EXPECT_EQ(host.unimplemented_uses, std::vector<std::string>{c.expected});
        }
    }
}

TEST(BlockRules, EachWriteThatLeavesAFieldInUseReportsAgain) {
    FakeHost host;
    RuledBlock block(host);
    block.bus_write(mode, 0x84, 0xFF);
    block.bus_write(ctrl, 0, 0xFFFFFFFF); // another register: no report
    block.bus_write(mode, 0x84, 0xFF);
    block.bus_write(mode, 0x04, 0xFF);
    EXPECT_EQ(host.unimplemented_uses.size(), 2u);
}

constexpr std::array overlapping{
    Register{0, 4, "BAD", 0, {.writable = 0x3, .w1c = 0x1}},
};

class OverlappingBlock final : public Block {
  public:
    explicit OverlappingBlock(ModelHost& host) : Block(host, "TEST", overlapping) {}
};

TEST(BlockRules, ABitWithTwoRulesIsRejected) {
    FakeHost host;
    EXPECT_THROW(OverlappingBlock{host}, std::logic_error);
}

} // namespace
} // namespace k60sim::testing
