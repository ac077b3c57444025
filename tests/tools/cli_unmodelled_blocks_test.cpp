// k60sim on an image that configures blocks the simulator does not model (the
// PMC, a DMA channel): the run goes on to the console, also past a wait for a
// DMA flag that ends by the driver's timeout, and the notes name each register once.
#include "support/paths.hpp"
#include "support/subprocess.hpp"

#include <gtest/gtest.h>

namespace tools_test {
namespace {

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

TEST(UnmodelledBlocks, TheRunGoesOnAndTheNotesNameTheRegisters) {
    const Finished end = run({k60sim, test_images_dir + "/unmodelled_blocks.elf"});
    EXPECT_EQ(end.status, 0) << end.err;
    EXPECT_EQ(end.out, "PMC_REGSC=04 DMA_DCHPRI3=03 timeout\r\n")
        << "the reset values read back; DONE never set, the driver's timeout ended the wait";
    EXPECT_NE(end.err.find("unimplemented: 8-bit write of PMC_REGSC (0x4007D002): the PMC is not "
                           "modelled"),
              std::string::npos)
        << end.err;
    EXPECT_EQ(occurrences(end.err, "read of PMC_REGSC"), 1u) << "five reads, one note";
    for (const char* name : {"DMAMUX_CHCFG0 (0x40021000)", "DMA_TCD0_SADDR (0x40009000)",
                             "DMA_TCD0_CSR (0x4000901C)", "DMA_SERQ (0x4000801B)"}) {
        EXPECT_EQ(occurrences(end.err, std::string("write of ") + name), 1u) << name;
    }
    EXPECT_EQ(occurrences(end.err, "read of DMA_TCD0_CSR"), 1u) << "5000 reads, one note";
    EXPECT_EQ(end.err.find("guest error"), std::string::npos) << end.err;
    EXPECT_EQ(end.err.find("stuck"), std::string::npos) << end.err;
    EXPECT_NE(end.err.find("the core idles"), std::string::npos) << end.err;
}

} // namespace
} // namespace tools_test
