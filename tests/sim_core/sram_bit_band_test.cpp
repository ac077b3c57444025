// The SRAM's bit-band alias: SRAM_U's bits set, cleared and read through their
// alias words by the core and read back as plain words, a patch of code in SRAM
// through the alias that the next call runs, and the part of the alias region
// beyond SRAM_U, where nothing is.
#include "test_images.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace sim_core_test {
namespace {

using k60sim::Error;
using k60sim::Machine;
using k60sim::StopReason;

class SramBitBand : public ::testing::Test {
  protected:
    void SetUp() override { machine.load(test_image("sram_bit_band.elf")); }
    std::uint32_t observed(unsigned index) const {
        return machine.read_word(address_of(machine, "observed") + 4 * index);
    }
    Machine machine;
};

TEST_F(SramBitBand, AliasWordsSetClearAndReadOneBitOfSramUpper) {
    ASSERT_EQ(machine.run_until_idle().reason, StopReason::idle);
    ASSERT_EQ(observed(9), 1u) << "the image did not finish";
    struct Case {
        unsigned index;
        std::uint32_t expected;
        const char* what;
    };
    for (const Case& c :
         {Case{0, 0x0010E01E, "the word after set, clear, byte and halfword writes"},
          Case{1, 1, "alias read of a set bit"}, Case{2, 0, "alias read of a cleared bit"},
          Case{3, 1, "alias read of the bit a byte write set"},
          Case{4, 1, "byte read of an alias word"}, Case{5, 1, "the last alias word of SRAM_U"},
          Case{6, 0x81, "the last byte after an alias write"},
          Case{7, 1, "the function in SRAM before its patch"},
          Case{8, 3, "the same function after a patch through the alias"}}) {
        EXPECT_EQ(observed(c.index), c.expected) << c.what;
    }
}

TEST_F(SramBitBand, AliasBeyondSramUpperIsABusFault) {
    EXPECT_THROW(machine.call("read_beyond_sram_upper"), Error);
    const auto& notes = machine.diagnostics();
    EXPECT_TRUE(std::any_of(notes.begin(), notes.end(), [](const std::string& line) {
        return line.find("bus fault on 32-bit read of 0x22200000") != std::string::npos;
    })) << (notes.empty() ? std::string("no diagnostics") : notes.back());
}

} // namespace
} // namespace sim_core_test
