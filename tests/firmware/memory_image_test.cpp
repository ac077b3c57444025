// Memory image and start-up copy: what common_startup leaves in RAM, the order
// of its steps, and the RAM configuration that links the table where it runs.
#include "case_name.hpp"
#include "firmware_scripts.hpp"
#include "registers.hpp"
#include "target.hpp"
#include "texts.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace firmware_test {
namespace {

using namespace reg;

// 0x410 is 1040 bytes, or 260 words of four bytes.
constexpr std::uint32_t vector_table_bytes = 0x410;
constexpr std::uint8_t fill = 0xA5; // RAM before the copy: never a value the copy writes

// The bounds the linker gives common_startup.
struct Layout {
    // The two addresses differ in the flash configuration and are equal when the table is linked
    // where it runs.
    std::uint32_t vector_table, vector_ram;
    std::uint32_t bss_start, bss_end;
    std::uint32_t code_load, code_load_end, code_run;
    // The linker symbols bound the code where it is loaded; the end of the RAM copy follows from
    // that length.
    std::uint32_t code_run_end() const { return code_run + (code_load_end - code_load); }
    // A RAM window from the table's copy to past everything common_startup fills.
    std::uint32_t window_end() const { return std::max(bss_end, code_run_end()) + 0x100; }
};

// Takes each bound from the image's own symbols, so the tests follow the linker script when
// sections move.
Layout layout_of(const Target& target) {
    return {target.symbol_value("__VECTOR_TABLE"),
            target.symbol_value("__VECTOR_RAM"),
            target.symbol_value("__bss_start"),
            target.symbol_value("__bss_end"),
            target.symbol_value("__CodeRelocate_start"),
            target.symbol_value("__CodeRelocate_end"),
            target.symbol_value("__CodeRelocateRam_start")};
}

// Must run before common_startup. Without the pattern, RAM that already held zeros would count as
// a zeroed .bss, and stray writes could not be told from old contents.
void fill_window(Target& target, const Layout& layout) {
    target.machine.write_memory(
        layout.vector_ram,
        std::vector<std::uint8_t>(layout.window_end() - layout.vector_ram, fill));
}

// What the RAM window shows at one moment of common_startup.
struct RamState {
    std::size_t table_words_copied = 0; // a prefix of the table, as the copy goes upwards
    bool table_copied_in_order = true;
    std::size_t bss_bytes_zeroed = 0;
    bool bss_zeroed_in_order = true;
    // Touched means that at least one byte differs from the fill pattern, copied means that all
    // bytes equal the load image. Between the two the copy is under way.
    bool code_touched = false;
    bool code_copied = false;
    bool outside_touched = false; // any byte no step should write
};

// Works out the progress of the start-up from the contents of RAM alone, by comparing the window
// with the table and code in the image. It keeps nothing between calls, so it can be taken after
// any instruction.
RamState ram_state(const Target& target, const Layout& layout) {
    RamState state;
    const auto& machine = target.machine;
    const std::vector<std::uint8_t> ram =
        machine.read_memory(layout.vector_ram, layout.window_end() - layout.vector_ram);
    const std::vector<std::uint8_t> table =
        machine.read_memory(layout.vector_table, vector_table_bytes);
    const std::vector<std::uint8_t> code =
        machine.read_memory(layout.code_load, layout.code_load_end - layout.code_load);
    // Turns a target address into an index of the window, so the address must lie between
    // vector_ram and window_end().
    const auto at = [&](std::uint32_t address) { return ram[address - layout.vector_ram]; };

    bool gap = false;
    // gap becomes true at the first word that does not match yet. A matching word after it means
    // that the copy did not go upwards: the pattern copied, copied, not copied, copied clears the
    // flag.
    for (std::size_t word = 0; word < vector_table_bytes / 4; ++word) {
        const auto offset = static_cast<std::ptrdiff_t>(4 * word);
        const bool copied =
            std::equal(table.begin() + offset, table.begin() + offset + 4, ram.begin() + offset);
        if (copied && gap) {
            state.table_copied_in_order = false;
        }
        gap = gap || !copied;
        state.table_words_copied += copied ? 1 : 0;
    }
    gap = false;
    // Counts bytes and not words, so the check does not depend on the width of the stores that
    // clear .bss.
    for (std::uint32_t address = layout.bss_start; address < layout.bss_end; ++address) {
        const bool zeroed = at(address) == 0;
        if (zeroed && gap) {
            state.bss_zeroed_in_order = false;
        }
        gap = gap || !zeroed;
        state.bss_bytes_zeroed += zeroed ? 1 : 0;
    }
    state.code_copied = true;
    for (std::uint32_t i = 0; i < code.size(); ++i) {
        state.code_touched = state.code_touched || at(layout.code_run + i) != fill;
        state.code_copied = state.code_copied && at(layout.code_run + i) == code[i];
    }
    // Covers the space between the sections and the 0x100 bytes behind the last one, where a loop
    // that runs too far would leave its mark.
    for (std::uint32_t address = layout.vector_ram; address < layout.window_end(); ++address) {
        const bool in_table = address < layout.vector_ram + vector_table_bytes;
        const bool in_bss = address >= layout.bss_start && address < layout.bss_end;
        const bool in_code = address >= layout.code_run && address < layout.code_run_end();
        if (!in_table && !in_bss && !in_code && at(address) != fill) {
            state.outside_touched = true;
        }
    }
    return state;
}

// True once the log holds a write of VTOR; a read alone does not count.
bool vtor_written(const Target& target) {
    const auto& log = target.machine.register_accesses();
    return std::any_of(log.begin(), log.end(), [](const k60sim::RegisterAccess& access) {
        return access.write && access.address == SCB_VTOR;
    });
}

// Checks the finished state only; the order of the steps is left to the stepped test below.
TEST(CommonStartup, FillsRamFromTheImageAndPointsVtorAtTheCopy) {
    Target target;
    const Layout layout = layout_of(target);
    // With equal addresses the table would count as copied without any work.
    ASSERT_NE(layout.vector_table, layout.vector_ram);
    fill_window(target, layout);
    target.machine.call("wdog_disable");
    target.machine.clear_register_accesses();
    target.machine.call("common_startup");

    const RamState state = ram_state(target, layout);
    EXPECT_EQ(state.table_words_copied, vector_table_bytes / 4);
    EXPECT_EQ(state.bss_bytes_zeroed, layout.bss_end - layout.bss_start);
    EXPECT_TRUE(state.code_copied);
    EXPECT_FALSE(state.outside_touched);
    for (const char* global : {"core_clk_khz", "core_clk_mhz", "periph_clk_khz"}) {
        EXPECT_EQ(target.word_at_symbol(global), 0u) << global;
    }

    const auto& log = target.machine.register_accesses();
    // VTOR must be the only register that common_startup touches, and it must be written once.
    EXPECT_EQ(mismatch(log, {writes(word, SCB_VTOR, 0x1FFF0000)}, target.machine), "");
    ASSERT_FALSE(log.empty());
    // Ties the access to the function that made it, through the program counter stored in the log.
    EXPECT_EQ(target.machine.function_at(log[0].pc), "write_vtor");
}

// Steps the boot one instruction at a time from the end of wdog_disable to the
// first access of sysinit: the window's state after every instruction must fit
// the order copy, VTOR, data, .bss, code.
TEST(CommonStartup, CopiesTheTableThenWritesVtorBeforeTheOtherSteps) {
    Target target;
    const Layout layout = layout_of(target);
    fill_window(target, layout);
    // This must refer to the machine's own log, which grows with each step. A copy would keep its
    // size, and the loops below would not see their end condition.
    const auto& log = target.machine.register_accesses();
    const auto reached = [&](std::uint32_t address) {
        return std::any_of(log.begin(), log.end(),
                           [&](const auto& access) { return access.address == address; });
    };
    // An ASSERT inside a lambda leaves only the lambda, so the callers check HasFatalFailure()
    // after each step to end the test.
    const auto step = [&] {
        const k60sim::RunResult result = target.machine.step();
        // time_limit is the normal outcome of a single step; any other reason means that the
        // machine stopped by itself.
        ASSERT_EQ(result.reason, k60sim::StopReason::time_limit) << result.message;
    };
    constexpr std::size_t watchdog_accesses = 4; // two unlock writes, STCTRLH read and write
    // Runs to the last access of wdog_disable without looking at RAM, as the steps of interest
    // come later.
    while (log.size() < watchdog_accesses) {
        step();
        ASSERT_FALSE(HasFatalFailure());
    }

    // The checks in the loop are of the form "if this, then that" and would also hold if a state
    // never showed. These flags record that the states between the steps were really seen.
    bool seen_table_without_vtor = false;
    bool seen_vtor_before_other_steps = false;
    // SIM_SCGC5 is the first register sysinit touches, so its appearance marks the end of
    // common_startup. The limit on steps ends the test if the boot hangs.
    for (unsigned steps = 0; !reached(SIM_SCGC5); ++steps) {
        ASSERT_LT(steps, 100000u) << "sysinit never began";
        step();
        ASSERT_FALSE(HasFatalFailure());
        const RamState state = ram_state(target, layout);
        const bool vtor = vtor_written(target);
        const bool table_done = state.table_words_copied == vector_table_bytes / 4;
        // True as soon as .bss or the code copy shows any progress, not only when they are done.
        const bool later_steps = state.bss_bytes_zeroed > 0 || state.code_touched;
        SCOPED_TRACE("at " + std::to_string(target.machine.now()) + " ps");
        ASSERT_TRUE(state.table_copied_in_order);
        ASSERT_TRUE(state.bss_zeroed_in_order);
        ASSERT_FALSE(state.outside_touched) << "RAM outside the three sections was written";
        // Reads as: if VTOR is written, the table is complete. Otherwise an exception could fetch
        // its vector from a word not yet copied.
        ASSERT_TRUE(!vtor || table_done) << "VTOR written before the table was copied";
        ASSERT_TRUE(vtor || !later_steps) << "a later step ran before VTOR was written";
        // The first changed byte of the code area requires the whole of .bss to be zero already.
        ASSERT_TRUE(!state.code_touched ||
                    state.bss_bytes_zeroed == layout.bss_end - layout.bss_start)
            << "the code copy began before .bss was zeroed";
        seen_table_without_vtor = seen_table_without_vtor || (table_done && !vtor);
        seen_vtor_before_other_steps = seen_vtor_before_other_steps || (vtor && !later_steps);
    }
    EXPECT_TRUE(seen_table_without_vtor);
    EXPECT_TRUE(seen_vtor_before_other_steps);
    // The checks on order would also pass for a copy that stopped halfway, so completeness is
    // tested once more at the end.
    const RamState end = ram_state(target, layout);
    EXPECT_EQ(end.table_words_copied, vector_table_bytes / 4);
    EXPECT_EQ(end.bss_bytes_zeroed, layout.bss_end - layout.bss_start);
    EXPECT_TRUE(end.code_copied);
}

// The image linked for RAM must give the same console text and the same register script as the
// flash image, down to the VTOR value 0x1FFF0000.
TEST(RamConfiguration, BootsToTheGreetingWithTheSameAccesses) {
    const k60sim::ChipSettings settings;
    Target target(Configuration::ram, settings);
    EXPECT_EQ(target.symbol_value("__VECTOR_TABLE"), target.symbol_value("__VECTOR_RAM"));
    target.boot();
    EXPECT_EQ(target.console(), boot_console(settings.srsh, settings.srsl, settings.sdid,
                                             settings.fcfg1, settings.sopt1));
    EXPECT_EQ(mismatch(target.machine.register_accesses(), boot_script(settings, 0x1FFF0000),
                       target.machine),
              "");
    EXPECT_EQ(target.diagnoses(), "");
}

// With the table linked where it runs, a copy would leave memory as it was; only
// the work done shows it. Copying 260 words takes at least a load and a store
// each, and both images zero the same .bss and copy the same routine.
std::uint64_t instructions_of_common_startup(Configuration configuration) {
    // Uses a fresh target for each measurement, so the two configurations start from the same
    // state.
    Target target(configuration);
    target.machine.call("wdog_disable");
    // Taken after wdog_disable, so that the difference covers common_startup alone.
    const std::uint64_t before = target.machine.instructions();
    target.machine.call("common_startup");
    return target.machine.instructions() - before;
}

// The register log shows that VTOR is still written; the number of instructions shows that the
// copy loop is skipped.
TEST(RamConfiguration, CopiesNoVectorWordButStillWritesVtor) {
    Target target(Configuration::ram);
    target.machine.call("wdog_disable");
    target.machine.clear_register_accesses();
    target.machine.call("common_startup");
    EXPECT_EQ(mismatch(target.machine.register_accesses(), {writes(word, SCB_VTOR, 0x1FFF0000)},
                       target.machine),
              "");

    const std::uint64_t flash = instructions_of_common_startup(Configuration::flash);
    const std::uint64_t ram = instructions_of_common_startup(Configuration::ram);
    // 2 * 0x410 / 4 is 520, a load and a store for each of the 260 words. It is a lower bound, as
    // the loop's own counting and branching come on top.
    EXPECT_GE(flash, ram + 2 * vector_table_bytes / 4)
        << "flash image " << flash << " instructions, RAM image " << ram;
}

} // namespace
} // namespace firmware_test
