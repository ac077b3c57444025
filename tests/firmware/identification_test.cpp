// Device identification: cpu_indentify over every code of each field, its five
// printf calls from five fresh 32-bit reads, and the bits that must not matter.
#include "case_name.hpp"
#include "firmware_scripts.hpp"
#include "registers.hpp"
#include "target.hpp"
#include "texts.hpp"

#include <gtest/gtest.h>

namespace firmware_test {
namespace {

using namespace reg;

// The fields of the report, each of which one sweep varies while the others keep the worked
// example.
enum class Field { family, package, revision, flash, ram };

// A run through the codes 0 to codes - 1 of one field.
struct Sweep {
    const char* name;
    Field field;
    unsigned codes;
    bool noisy; // every bit the report must ignore set
};

// codes is two to the power of the field's width: 8 for three bits, 16 for four and 256 for eight.
// Each field is swept twice, with the ignored bits clear and then set, and must give the same
// texts.
const Sweep sweeps[] = {
    {"family", Field::family, 8, false},      {"family_noisy", Field::family, 8, true},
    {"package", Field::package, 16, false},   {"package_noisy", Field::package, 16, true},
    {"revision", Field::revision, 16, false}, {"revision_noisy", Field::revision, 16, true},
    {"flash", Field::flash, 256, false},      {"flash_noisy", Field::flash, 256, true},
    {"ram", Field::ram, 16, false},           {"ram_noisy", Field::ram, 16, true},
};

// Raw words of the three registers from which cpu_indentify builds its report.
struct Registers {
    std::uint32_t sdid, fcfg1, sopt1;
};

// The worked example (K60, 144 pins, revision 1, 512 KB, 128 KB) with one field
// changed to `code`.
Registers registers_for(Field field, unsigned code, bool noisy) {
    // These defaults compose to SDID 0x0000104A, FCFG1 0x0C000000 and SOPT1 0x00009000, the row
    // "worked_example" further down.
    unsigned family = 4, package = 0xA, revision = 1, flash = 0x0C, ram = 9;
    switch (field) {
    case Field::family:
        family = code;
        break;
    case Field::package:
        package = code;
        break;
    case Field::revision:
        revision = code;
        break;
    case Field::flash:
        flash = code;
        break;
    case Field::ram:
        ram = code;
        break;
    }
    // The noise masks are the complements of the fields in use. In SDID bits 15 to 12, 6 to 4 and
    // 3 to 0 stay free, in FCFG1 bits 31 to 24, and in SOPT1 bits 15 to 12. Family code 2 with
    // noise gives SDID 0xFFFF0F80 | 0x1000 | 0x20 | 0xA = 0xFFFF1FAA.
    return {(noisy ? 0xFFFF0F80u : 0u) | (revision << 12) | (family << 4) | package,
            (noisy ? 0x00FFFFFFu : 0u) | (flash << 24), (noisy ? 0xFFFF0FFFu : 0u) | (ram << 12)};
}

// Sets all three registers as 32-bit words, so nothing of the previous code remains when a target
// is used again.
void preset(Target& target, const Registers& registers) {
    target.machine.preset_register(SIM_SDID, 4, registers.sdid);
    target.machine.preset_register(SIM_FCFG1, 4, registers.fcfg1);
    target.machine.preset_register(SIM_SOPT1, 4, registers.sopt1);
}

class CpuIndentifySweep : public ::testing::TestWithParam<Sweep> {};

// Uses one target for the whole sweep and calls the routine once per code. Since printf is
// recorded, the register log must hold just the five reads, without any console access.
TEST_P(CpuIndentifySweep, PrintsTheTextOfEveryCodeFromFiveFreshReads) {
    const Sweep& sweep = GetParam();
    Target target;
    CallRecorder printf_calls = target.record_calls_of("printf");
    for (unsigned code = 0; code < sweep.codes; ++code) {
        SCOPED_TRACE("code " + std::to_string(code));
        const Registers registers = registers_for(sweep.field, code, sweep.noisy);
        preset(target, registers);
        // The recorded calls and the register log are emptied for each code; otherwise the counts
        // below would add up over the sweep.
        printf_calls.forget();
        target.machine.clear_register_accesses();
        target.machine.call("cpu_indentify");

        // SDID is read three times, once each for family, package and revision. Code that kept the
        // first value in a variable would give a shorter log.
        const AccessScript five_reads = {reads_value(word, SIM_SDID, registers.sdid),
                                         reads_value(word, SIM_SDID, registers.sdid),
                                         reads_value(word, SIM_SDID, registers.sdid),
                                         reads_value(word, SIM_FCFG1, registers.fcfg1),
                                         reads_value(word, SIM_SOPT1, registers.sopt1)};
        // ASSERT ends the sweep at the first bad code instead of repeating the same failure for up
        // to 256 codes.
        ASSERT_EQ(mismatch(target.machine.register_accesses(), five_reads, target.machine), "");

        const std::vector<CallRecorder::Arguments> calls = printf_calls.calls();
        ASSERT_EQ(calls.size(), 5u);
        // The expected fields are taken from the composed register words and not from the loop's
        // code, so the same lines serve whichever field is swept, with or without noise.
        const unsigned family = (registers.sdid >> 4) & 0x7;
        const unsigned package = registers.sdid & 0xF;
        const unsigned revision = (registers.sdid >> 12) & 0xF;
        EXPECT_EQ(target.string_at(calls[0][0]), family_text(family));
        EXPECT_EQ(target.string_at(calls[1][0]), package_text(package));
        // The revision is the one field passed as a number: the string is a fixed format and the
        // value is the second argument. For the other four calls the first argument alone selects
        // the text.
        EXPECT_EQ(target.string_at(calls[2][0]), revision_format);
        EXPECT_EQ(calls[2][1], revision);
        EXPECT_EQ(target.string_at(calls[3][0]), flash_text(registers.fcfg1 >> 24));
        EXPECT_EQ(target.string_at(calls[4][0]), ram_text((registers.sopt1 >> 12) & 0xF));
    }
}

INSTANTIATE_TEST_SUITE_P(Fields, CpuIndentifySweep, ::testing::ValuesIn(sweeps), ByRowName());

// Register words for one full report that is compared as sent, not as printf arguments.
struct ReportCase {
    const char* name;
    Registers registers;
};

// Picks the texts a plain device would not show. 0x1050 holds family 5 with package 0, while
// 0x104B keeps family 4 but has package 0xB. In the last row FCFG1 is 0x0CFFFFFF, whose low 24
// bits must not disturb flash code 0x0C, and the RAM code is 6.
const ReportCase report_cases[] = {
    {"worked_example", {0x0000104A, 0x0C000000, 0x00009000}},
    {"unrecognized_family_and_package", {0x00001050, 0x0C000000, 0x00009000}},
    {"k60_with_unrecognized_package", {0x0000104B, 0x0C000000, 0x00009000}},
    {"revision_15_full_flash", {0x0000F04A, 0xFF000000, 0x00009000}},
    {"undefined_flash_0x1C", {0x0000104A, 0x1C000000, 0x00009000}},
    {"undefined_flash_0x8C", {0x0000104A, 0x8C000000, 0x00009000}},
    {"undefined_ram_6", {0x0000004A, 0x0CFFFFFF, 0x00006000}},
};

class CpuIndentifyOnConsole : public ::testing::TestWithParam<ReportCase> {};

// Runs the real printf and console, so it covers what the sweep leaves out: the formatting of the
// revision and the register accesses that send each character.
TEST_P(CpuIndentifyOnConsole, SendsTheReportByteForByte) {
    const Registers& registers = GetParam().registers;
    Target target;
    target.bring_up();
    // Follows bring_up so that the routine called below finds these values.
    preset(target, registers);
    // Marks the end of the bring-up in the log; only accesses after it are compared with the
    // script.
    const std::size_t mark = target.machine.register_accesses().size();
    target.machine.call("cpu_indentify");
    // The routine can return while its last characters are still in the transmitter. At 115200
    // baud a character of ten bits takes about 87 microseconds, so 10 ms leaves ample time.
    target.wait(k60sim::milliseconds(10));

    EXPECT_EQ(target.console(),
              identification_on_console(registers.sdid, registers.fcfg1, registers.sopt1));
    EXPECT_EQ(mismatch(target.accesses_since(mark),
                       cpu_indentify_script(registers.sdid, registers.fcfg1, registers.sopt1),
                       target.machine),
              "");
}

INSTANTIATE_TEST_SUITE_P(Reports, CpuIndentifyOnConsole, ::testing::ValuesIn(report_cases),
                         ByRowName());

} // namespace
} // namespace firmware_test
