// Semihosting on the semihosting test image: its output, clock and exit status
// through the API and the CLI, the hard fault its BKPT is without semihosting,
// SYS_OPEN's confinement to the directory the user names, and the calls the
// image makes for the test (command line, heap information, an unknown one).
#include "cli_run.hpp"
#include "test_images.hpp"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <algorithm>
#include <filesystem>

namespace sim_core_test {
namespace {

using k60sim::HostStream;
using k60sim::Machine;
using k60sim::StopReason;

// Semihosting calls return -1 on failure; a register read back from the core is unsigned, so the
// tests compare with the same 32 bits.
constexpr std::uint32_t minus_one = 0xFFFFFFFF;
constexpr std::uint32_t hfsr_debugevt = 1u << 31;
// Semihosting modes are indexes into the list of fopen modes: 0 stands for "r" and 4 for "w".
constexpr std::uint32_t mode_read = 0;
constexpr std::uint32_t mode_write = 4;
// A guest that exits with a status other than 0 gets one fixed status from the tool, whatever its
// own number was.
constexpr int exit_clean = 0, exit_bad_input = 2, exit_fault = 3, exit_guest_failure = 6;

// With no input, its one read finds the end of it.
const std::string expected_stdout =
    "semihosting: hello\nto standard output through a handle\nread: \n";
const std::string expected_stderr = "to standard error through a handle\n";

std::string image() {
    return test_image("semihosting.elf");
}

// The buffer holds exactly "0x", eight digits and the terminating NUL: 2 + 8 + 1 = 11. The value
// 0x2A gives "0x0000002A", the form in which the simulator's notes print addresses.
std::string hex(std::uint32_t value) {
    char text[11];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// Counts lines and not occurrences within a line. The tests use it where a note must appear
// exactly once, which a simple search could not show.
std::size_t count_lines_with(const std::vector<std::string>& lines, const std::string& part) {
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& l) {
        return l.find(part) != std::string::npos;
    }));
}

TEST(Semihosting, WritesReadsTheClockAndExitsWithTheStatusThroughTheApi) {
    Machine machine;
    machine.set_semihosting(true);
    machine.load(image());
    const k60sim::RunResult result = machine.run_until_idle();
    ASSERT_EQ(result.reason, StopReason::exited) << result.message;
    // The guest's own status, passed through the API unchanged; the command line tool maps it to
    // another number.
    EXPECT_EQ(result.exit_status, 3);
    EXPECT_EQ(result.message, "the firmware exited with status 3");
    EXPECT_EQ(text(machine.semihosting_output(HostStream::standard_output)), expected_stdout);
    EXPECT_EQ(text(machine.semihosting_output(HostStream::standard_error)), expected_stderr);
    // SYS_WRITE returns the number of bytes it did not write, so 0 means that the whole text went
    // out.
    EXPECT_EQ(word_at(machine, "stdout_written"), 0u);
    EXPECT_EQ(word_at(machine, "stderr_written"), 0u);
    // Centiseconds of simulated time: the loop ends as the second one begins,
    // and the exit follows within a few instructions.
    const std::uint32_t start = word_at(machine, "clock_start");
    const std::uint32_t end = word_at(machine, "clock_end");
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, start + 2);
    // Whole division of the simulated time by 10 ms gives centiseconds: a stop slightly after 20
    // ms gives 2, the value the guest read from its clock.
    EXPECT_EQ(machine.now() / k60sim::milliseconds(10), end);
    // The streamed part is evaluated only when the check fails, that is when there is a first
    // line, so front() is not called on an empty list.
    EXPECT_TRUE(machine.diagnostics().empty()) << machine.diagnostics().front();
}

// The exit leaves the core at its BKPT with the call's registers as they
// were, so that a debugger sees where it stopped and a further run makes
// the same call again.
TEST(Semihosting, AnExitLeavesTheCoreAtItsCall) {
    Machine machine;
    machine.set_semihosting(true);
    machine.load(image());
    ASSERT_EQ(machine.run_until_idle().reason, StopReason::exited);
    const std::uint32_t pc = machine.core_register(k60sim::CoreRegister::pc);
    // Picks the halfword at pc out of its aligned word. When pc has bit 1 set, the shift is 8 * 2
    // = 16 and the upper half is taken; otherwise the shift is 0. 0xBEAB is the Thumb encoding of
    // BKPT 0xAB, the semihosting trap.
    EXPECT_EQ(machine.read_word(pc & ~3u) >> (8 * (pc & 2)) & 0xFFFF, 0xBEABu) << "pc " << hex(pc);
    EXPECT_EQ(machine.core_register(k60sim::CoreRegister::r0), 0x20u); // SYS_EXIT_EXTENDED
    // Nothing is changed between the two runs, so the same end shows that neither pc nor the
    // argument registers moved on.
    const k60sim::RunResult again = machine.run_until_idle();
    EXPECT_EQ(again.reason, StopReason::exited) << again.message;
    EXPECT_EQ(again.exit_status, 3);
}

// Semihosting is left at its default here. The image's hard fault handler records what it saw in
// fault_pc and hfsr_seen, and the run then ends while that handler waits.
TEST(Semihosting, OffTheTrapIsTheDebugEventHardFault) {
    Machine machine;
    machine.load(image());
    const k60sim::RunResult result = machine.run_until_idle();
    EXPECT_EQ(result.reason, StopReason::fault) << "the handler waits for ever";
    EXPECT_NE(result.message.find("hard fault handler after hard fault: BKPT"), std::string::npos)
        << result.message;
    // The stacked address is that of the BKPT itself and not of the instruction after it.
    EXPECT_EQ(word_at(machine, "fault_pc"), address_of(machine, "semihosting_trap"));
    EXPECT_EQ(word_at(machine, "hfsr_seen") & hfsr_debugevt, hfsr_debugevt);
    EXPECT_TRUE(machine.semihosting_output(HostStream::standard_output).empty());
    EXPECT_EQ(count_lines_with(machine.diagnostics(),
                               "hard fault: BKPT with no debugger attached: taken as"),
              1u);
}

TEST(Semihosting, TheCliWritesTheStreamsAndMapsTheExitStatus) {
    const Outcome on = run_k60sim({image(), "--semihosting"});
    // The guest exits with 3, which the tool must not pass on, since 3 is its own status for a
    // fault.
    EXPECT_EQ(on.status, exit_guest_failure);
    EXPECT_EQ(on.out, expected_stdout);
    // rfind with position 0 looks only at the start, so this is a prefix test: the guest's error
    // text comes first and the tool's own closing line after it.
    EXPECT_EQ(on.err.rfind(expected_stderr, 0), 0u) << on.err;
    EXPECT_NE(on.err.find("k60sim: the firmware exited with status 3 at 20.0"), std::string::npos)
        << on.err;

    // The process id in the name keeps test processes that run at the same time from sharing the
    // file. The path then goes to run_k60sim as the source of the guest's input.
    const std::string typed =
        write_temp_file("semihosting_input_" + std::to_string(getpid()), std::string("typed"));
    const Outcome with_input = run_k60sim({image(), "--semihosting"}, typed);
    std::remove(typed.c_str());
    EXPECT_EQ(with_input.out,
              "semihosting: hello\nto standard output through a handle\nread: typed\n");

    // The same image without the option: the first semihosting call already faults, so no output
    // appears at all.
    const Outcome off = run_k60sim({image()});
    EXPECT_EQ(off.status, exit_fault);
    EXPECT_TRUE(off.out.empty()) << off.out;
    EXPECT_NE(off.err.find("hard fault: BKPT with no debugger attached"), std::string::npos)
        << off.err;

    // Options that cannot work are refused as bad input: a directory without semihosting here, and
    // one that does not exist below.
    const Outcome without = run_k60sim({image(), "--semihosting-dir", "/tmp"});
    EXPECT_EQ(without.status, exit_bad_input);
    EXPECT_NE(without.err.find("--semihosting-dir needs --semihosting"), std::string::npos)
        << without.err;
    const Outcome missing =
        run_k60sim({image(), "--semihosting", "--semihosting-dir", "/nonexistent/dir"});
    EXPECT_EQ(missing.status, exit_bad_input);
    EXPECT_NE(missing.err.find("cannot be opened"), std::string::npos) << missing.err;
}

// SYS_EXIT takes its reason in r1, SYS_EXIT_EXTENDED a block {reason, subcode}.
TEST(Semihosting, ExitReasonsOtherThanApplicationExitEndTheRunAsAFault) {
    constexpr std::uint32_t sys_exit = 0x18, sys_exit_extended = 0x20;
    struct Case {
        // Goes to r0, where a semihosting call takes its operation number.
        std::uint32_t operation;
        std::uint32_t reason;
        // For an application exit this is also the exit status expected from the run, which is why
        // the SYS_EXIT rows, having no status of their own, hold 0.
        std::uint32_t subcode;
        StopReason expected;
        const char* message;
        std::uint32_t block_at = 0; // SYS_EXIT_EXTENDED's block elsewhere than data_buffer
    };
    // Reason 0x20026 is the application exit and gives a normal end with a status. The other
    // reasons, known or not, give a fault whose message carries the number. The status 0xFFFFFFFF
    // has to come back as -1, which shows that it is taken as signed.
    for (const Case& c : {
             Case{sys_exit, 0x20026, 0, StopReason::exited, "the firmware exited with status 0"},
             Case{sys_exit_extended, 0x20026, 0xFFFFFFFF, StopReason::exited,
                  "the firmware exited with status -1"},
             Case{sys_exit, 0x20023, 0, StopReason::fault,
                  "semihosting: the firmware stopped with ADP_Stopped_RunTimeErrorUnknown "
                  "(0x00020023)"},
             Case{sys_exit_extended, 0x20027, 7, StopReason::fault,
                  "semihosting: the firmware stopped with ADP_Stopped_StackOverflow "
                  "(0x00020027), subcode 7"},
             Case{sys_exit, 0x12345, 0, StopReason::fault,
                  "semihosting: the firmware stopped with the unknown reason 0x00012345"},
             // The firmware meant to stop: the run ends, as a fault.
             Case{sys_exit_extended, 0x20026, 0, StopReason::fault,
                  "semihosting: SYS_EXIT_EXTENDED's block at 0x60000000 is not in flash or SRAM: "
                  "the firmware stopped, its exit status unknown",
                  0x60000000},
         }) {
        // A new machine for each case, since an exit leaves the core standing at its call.
        Machine machine;
        machine.set_semihosting(true);
        machine.load(image());
        const std::uint32_t data = address_of(machine, "data_buffer");
        // An address of 0 in the case means the usual buffer. The last case puts 0x60000000 here,
        // so the block written below is left unused and the host has to cope with one it cannot
        // read.
        const std::uint32_t block = c.block_at != 0 ? c.block_at : data;
        set_word(machine, "data_buffer", c.reason);
        // The second word of the block, least significant byte first as the core reads it: subcode
        // 7 becomes 07 00 00 00.
        machine.write_memory(data + 4, {static_cast<std::uint8_t>(c.subcode),
                                        static_cast<std::uint8_t>(c.subcode >> 8),
                                        static_cast<std::uint8_t>(c.subcode >> 16),
                                        static_cast<std::uint8_t>(c.subcode >> 24)});
        // The reset entry's first call is SYS_WRITE0: run the exit from there.
        machine.add_breakpoint(address_of(machine, "semihosting_trap"));
        // Stopping at the trap lets the test replace the arguments of a call that the firmware was
        // about to make, without needing code in the image for each kind of exit.
        ASSERT_EQ(machine.run_until_idle().reason, StopReason::breakpoint);
        // The core still stands at this address, and the next run has to go through the trap and
        // end by the exit itself.
        machine.clear_breakpoints();
        machine.set_core_register(k60sim::CoreRegister::r0, c.operation);
        // SYS_EXIT has the reason itself in r1, SYS_EXIT_EXTENDED the address of the block. The
        // block is filled in either case but matters only for the second.
        machine.set_core_register(k60sim::CoreRegister::r1,
                                  c.operation == sys_exit ? c.reason : block);
        const k60sim::RunResult result = machine.run_until_idle();
        EXPECT_EQ(result.reason, c.expected) << c.message;
        // Only the start of the message is compared, so the simulator may add details after it.
        EXPECT_EQ(result.message.rfind(c.message, 0), 0u) << result.message;
        if (c.expected == StopReason::exited) {
            EXPECT_EQ(result.exit_status, static_cast<std::int32_t>(c.subcode)) << c.message;
        }
    }
}

// A directory for the guest, with a file beside it that it must not reach.
class SemihostingFiles : public ::testing::Test {
  protected:
    // Builds the tree anew for each test. The semihosting directory is deliberately not set here:
    // each test that needs it names it, so that one test can check what happens without it.
    void SetUp() override {
        root = std::filesystem::path(::testing::TempDir()) /
               ("semihosting_" + std::to_string(getpid()));
        // Clears what an earlier process with the same id may have left, since creating the links
        // and the FIFO fails when the names exist.
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root / "guest" / "sub");
        write_file(root / "guest" / "inside.txt", "inside");
        write_file(root / "guest" / "sub" / "nested.txt", "nested");
        write_file(root / "outside.txt", "outside");
        // Two ways out through links: escape is itself a link to a file outside, while up is a
        // link in the middle of a path. The tests expect a different error for each.
        std::filesystem::create_symlink(root / "outside.txt", root / "guest" / "escape");
        std::filesystem::create_directory_symlink(root, root / "guest" / "up");
        // An assertion and not an expectation, because without the FIFO the tests that name it
        // would be refused for the wrong reason.
        ASSERT_EQ(mkfifo((root / "guest" / "fifo").c_str(), 0600), 0);
        machine.set_semihosting(true);
        machine.load(image());
    }
    // remove_all deletes symbolic links without following them, so the link up, which points back
    // at root, causes no loop.
    void TearDown() override { std::filesystem::remove_all(root); }

    // The temporary stream closes at the end of the statement, so the content is in the file when
    // the function returns.
    static void write_file(const std::filesystem::path& path, const std::string& content) {
        std::ofstream(path) << content;
    }
    // Puts the name in guest memory without a NUL and passes its length separately, as SYS_OPEN
    // does. That is what allows an empty name and one with a NUL inside to be tried. Returns the
    // handle, or minus_one when the open is refused.
    std::uint32_t open(const std::string& name, std::uint32_t mode) {
        std::vector<std::uint8_t> bytes(name.begin(), name.end());
        machine.write_memory(address_of(machine, "name_buffer"), bytes);
        return machine.call("sh_open", {static_cast<std::uint32_t>(name.size()), mode});
    }
    // The whole file through SYS_READ (at most 64 bytes).
    std::string read(std::uint32_t handle) {
        // SYS_READ returns the number of bytes it did not read. For "inside" that is 58 of 64, so
        // 64 - 58 = 6 bytes are taken from the buffer.
        const std::uint32_t left = machine.call("sh_read", {handle, 64});
        return text(machine.read_memory(address_of(machine, "data_buffer"), 64 - left));
    }

    std::filesystem::path root;
    // Each test gets its own fixture object and so its own machine, with no handles, notes or
    // error number left from another test.
    Machine machine;
};

// Walks through names that must open and names that must be refused. A refusal has to give -1, the
// matching error number and exactly one note with its reason; a name that opens has to yield the
// file's content and close cleanly.
TEST_F(SemihostingFiles, OpenOnlyRegularFilesBeneathTheDirectory) {
    machine.set_semihosting_directory((root / "guest").string());
    struct Case {
        std::string name;
        const char* content; // nullptr: refused
        int error;           // SYS_ERRNO when refused
        const char* why;     // a part of the note when refused
    };
    // Doubled slashes and "./" are harmless, but ".." is refused even where it would lead back
    // inside, as in "sub/../inside.txt". A link at the end gives ELOOP and one in the middle
    // ENOTDIR. The last name needs its explicit length, 10 characters and the NUL, as the string
    // constructor would otherwise stop at the NUL.
    const std::vector<Case> cases{
        {"inside.txt", "inside", 0, ""},
        {"sub/nested.txt", "nested", 0, ""},
        {"./sub//nested.txt", "nested", 0, ""},
        {"../outside.txt", nullptr, EACCES, "a '..' component"},
        {"sub/../inside.txt", nullptr, EACCES, "a '..' component"},
        {(root / "outside.txt").string(), nullptr, EACCES, "an absolute path"},
        {"escape", nullptr, ELOOP, "a symbolic link"}, // out of the directory
        {"up/outside.txt", nullptr, ENOTDIR, "'up' is no directory there"},
        {"fifo", nullptr, EACCES, "a FIFO"},
        {"sub", nullptr, EISDIR, "a directory"},
        {"sub/", nullptr, EISDIR, "a directory"},
        {"missing.txt", nullptr, ENOENT, "cannot open it"},
        {"", nullptr, ENOENT, "an empty file name"},
        {".", nullptr, EISDIR, "it names the semihosting directory itself"},
        {"./", nullptr, EISDIR, "it names the semihosting directory itself"},
        {"inside.txt/", nullptr, ENOTDIR, "a trailing '/' asks for a directory"},
        {"inside.txt/.", nullptr, ENOTDIR, "a trailing '/' asks for a directory"},
        {std::string("inside.txt\0", 11), nullptr, EINVAL, "a NUL in the name"},
    };
    for (const Case& c : cases) {
        // Taken before the open so that the check below sees only the notes of this case.
        const std::size_t notes = machine.diagnostics().size();
        const std::uint32_t handle = open(c.name, mode_read);
        if (c.content == nullptr) {
            EXPECT_EQ(handle, minus_one) << c.name;
            EXPECT_EQ(machine.call("sh_errno"), static_cast<std::uint32_t>(c.error)) << c.name;
            ASSERT_EQ(machine.diagnostics().size(), notes + 1) << c.name;
            const std::string& note = machine.diagnostics().back();
            EXPECT_NE(note.find("refused: " + std::string(c.why)), std::string::npos) << note;
            continue;
        }
        ASSERT_NE(handle, minus_one) << c.name;
        EXPECT_EQ(read(handle), c.content) << c.name;
        EXPECT_EQ(machine.call("sh_close", {handle}), 0u) << c.name;
    }
}

// The type is looked at before anything is opened: a FIFO's open would release
// a writer that waits for a reader. inotify sees every open in the directory.
TEST_F(SemihostingFiles, AFifoIsRefusedWithoutBeingOpened) {
    machine.set_semihosting_directory((root / "guest").string());
    // Non-blocking, because the expected result is that there is nothing to read; a blocking
    // descriptor would hang the test exactly when it should pass.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, (root / "guest").c_str(), IN_OPEN), 0);
    // Reading, writing, updating and appending are each tried, as each could reach the host's open
    // with different flags.
    for (const std::uint32_t mode : {mode_read, mode_write, 2u /* r+ */, 8u /* a */}) {
        EXPECT_EQ(open("fifo", mode), minus_one) << mode;
    }
    // The bytes are read as inotify_event structures in the message below, so the buffer needs
    // their alignment.
    alignas(inotify_event) char events[4096];
    // The global scope is needed because the fixture's own read would otherwise be chosen.
    const ssize_t got = ::read(watch, events, sizeof events);
    ::close(watch);
    // With no event queued, the non-blocking read fails with -1. On a failure, the name from the
    // first event tells which file was opened.
    EXPECT_EQ(got, -1) << "opened in the directory: "
                       << (got > 0 ? reinterpret_cast<inotify_event*>(events)->name : "");
}

// Opened without closing, the handles run out at a bound (the numbers stay the
// lowest free ones); one note says so.
TEST_F(SemihostingFiles, OpenHandlesAreBounded) {
    // Handles are numbered from 1, so the 64th open returns 64 and the next one fails. The console
    // name ":tt" is used because it needs no directory.
    constexpr std::uint32_t bound = 64;
    for (std::uint32_t expected = 1; expected <= bound; ++expected) {
        ASSERT_EQ(open(":tt", mode_write), expected);
    }
    // Three refusals in a row must each report EMFILE but together leave a single note, so that
    // firmware that keeps trying does not flood the diagnostics.
    for (int again = 0; again < 3; ++again) {
        EXPECT_EQ(open(":tt", mode_write), minus_one);
        EXPECT_EQ(machine.call("sh_errno"), static_cast<std::uint32_t>(EMFILE));
    }
    EXPECT_EQ(count_lines_with(machine.diagnostics(), "64 handles open, the most there can be"),
              1u);
    // 10 is closed before 3, yet 3 is handed out first: a free number is chosen by its size and
    // not by how long it has been free.
    EXPECT_EQ(machine.call("sh_close", {10}), 0u);
    EXPECT_EQ(machine.call("sh_close", {3}), 0u);
    EXPECT_EQ(open(":tt", mode_write), 3u);
    EXPECT_EQ(open(":tt", mode_write), 10u);
    // 65 lies just above the range of handles and 0 just below it.
    EXPECT_EQ(machine.call("sh_close", {65}), minus_one) << "no such handle";
    EXPECT_EQ(machine.call("sh_close", {0}), minus_one) << "no such handle";
}

// SYS_FLEN's result is 32 bits, and -1 its failure: a longer file has no length.
TEST_F(SemihostingFiles, FileLengthsBeyondThirtyTwoBitsFail) {
    machine.set_semihosting_directory((root / "guest").string());
    struct Case {
        std::uint64_t size;
        std::uint32_t length;
    };
    // 0xFFFFFFFE is the greatest length that can be told from a failure, as 0xFFFFFFFF is -1
    // itself. The size 2^32 + 10 would come out as 10 if its upper bits were simply dropped.
    for (const Case& c : {Case{10, 10}, Case{0xFFFFFFFE, 0xFFFFFFFE}, Case{0xFFFFFFFF, minus_one},
                          Case{(std::uint64_t{1} << 32) + 10, minus_one}}) {
        std::filesystem::resize_file(root / "guest" / "inside.txt", c.size); // sparse
        const std::uint32_t handle = open("inside.txt", mode_read);
        ASSERT_NE(handle, minus_one);
        EXPECT_EQ(machine.call("sh_flen", {handle}), c.length) << c.size;
        if (c.length == minus_one) {
            EXPECT_EQ(machine.call("sh_errno"), static_cast<std::uint32_t>(EOVERFLOW));
        }
        EXPECT_EQ(machine.call("sh_close", {handle}), 0u);
    }
}

// Blocks and names the host cannot read fail with a note that says so.
TEST_F(SemihostingFiles, UnreadableBlocksAndNamesGetANote) {
    // Calls made by number through sh_call, which lets the test pass parameter addresses that the
    // image's own wrappers would not produce.
    constexpr std::uint32_t sys_open = 0x01, sys_write = 0x05, sys_flen = 0x0C;
    constexpr std::uint32_t unmapped = 0x60000000;
    const std::uint32_t data = address_of(machine, "data_buffer");
    const std::uint32_t name = address_of(machine, "name_buffer");
    struct Case {
        std::uint32_t operation;
        std::uint32_t parameter;
        // For SYS_OPEN the three words are the address of the name, the mode and the length of the
        // name.
        std::vector<std::uint32_t> block; // written at `parameter` first, if any
        int error;
        std::string note;
    };
    // The first cases have a block that is itself out of reach or misaligned. The later ones have
    // a good block with a value just past its bound, such as 4097 bytes where 4096 are allowed or
    // mode 12 where 11 is the last, or a name address outside memory.
    const std::vector<Case> cases{
        {sys_open,
         unmapped,
         {},
         EFAULT,
         "SYS_OPEN's parameter block at 0x60000000 is not in flash or SRAM"},
        {sys_write,
         data + 2,
         {},
         EFAULT,
         "SYS_WRITE's parameter block at " + hex(data + 2) + " is not word aligned"},
        {sys_flen, unmapped, {}, EFAULT, "SYS_FLEN's parameter block at 0x60000000"},
        {sys_open,
         data,
         {name, mode_read, 4097},
         ENAMETOOLONG,
         "SYS_OPEN refused: a name of 4097 bytes (at most 4096)"},
        {sys_open,
         data,
         {unmapped, mode_read, 3},
         EFAULT,
         "SYS_OPEN refused: its name at 0x60000000 (3 bytes) is not in flash or SRAM"},
        {sys_open, data, {name, 12, 3}, EINVAL, "SYS_OPEN refused: mode 12 (0 to 11)"},
    };
    for (const Case& c : cases) {
        // A copy, because it advances by 4 with each word while the call below still needs the
        // start of the block.
        std::uint32_t at = c.parameter;
        for (const std::uint32_t word : c.block) {
            machine.write_memory(
                at, {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8),
                     static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 24)});
            at += 4;
        }
        const std::size_t notes = machine.diagnostics().size();
        EXPECT_EQ(machine.call("sh_call", {c.operation, c.parameter}), minus_one) << c.note;
        EXPECT_EQ(machine.call("sh_errno"), static_cast<std::uint32_t>(c.error)) << c.note;
        // One note per failed call; without the count, an extra note about the same call would go
        // unnoticed.
        ASSERT_EQ(machine.diagnostics().size(), notes + 1) << c.note;
        EXPECT_NE(machine.diagnostics().back().find("semihosting: " + c.note), std::string::npos)
            << machine.diagnostics().back();
    }
}

TEST_F(SemihostingFiles, WithoutADirectoryNoHostFileOpens) {
    EXPECT_EQ(open("inside.txt", mode_read), minus_one);
    EXPECT_EQ(count_lines_with(machine.diagnostics(), "host files need --semihosting-dir"), 1u);
    // An empty name gets its own reason even here, so it is not blamed on the directory that is
    // not set.
    EXPECT_EQ(open("", mode_read), minus_one);
    EXPECT_EQ(count_lines_with(machine.diagnostics(), "an empty file name"), 1u);
    // The console still does.
    EXPECT_NE(open(":tt", mode_write), minus_one);
}

TEST_F(SemihostingFiles, WriteCreatesAFileInTheDirectory) {
    machine.set_semihosting_directory((root / "guest").string());
    const std::uint32_t handle = open("made.txt", mode_write);
    ASSERT_NE(handle, minus_one);
    machine.write_memory(address_of(machine, "data_buffer"), bytes("written"));
    // The result is again the number of bytes left over: 0 of 7.
    EXPECT_EQ(machine.call("sh_write", {handle, 7}), 0u);
    EXPECT_EQ(machine.call("sh_write", {handle, minus_one}), minus_one)
        << "a length beyond SRAM writes nothing";
    EXPECT_EQ(machine.call("sh_close", {handle}), 0u);
    // Read after the close. The content is still just the first 7 bytes, which shows that the
    // failed write added nothing.
    EXPECT_EQ(text(file_bytes((root / "guest" / "made.txt").string())), "written");
    EXPECT_EQ(machine.call("sh_close", {handle}), minus_one) << "closed twice";
}

// The bytes written to host files are bounded in all: past the bound a write
// writes what fits and returns the rest, with one note.
TEST_F(SemihostingFiles, WritesToHostFilesStopAtTheWriteLimit) {
    machine.set_semihosting_directory((root / "guest").string());
    // The limit of 10 is shared by both files. The first write takes 7 and leaves 3, so the second
    // writes "wri" and returns 7 - 3 = 4. The third finds no room and returns all 7.
    machine.set_semihosting_write_limit(10);
    const std::uint32_t first = open("first.txt", mode_write);
    const std::uint32_t second = open("second.txt", mode_write);
    const std::uint32_t console = open(":tt", mode_write);
    ASSERT_NE(first, minus_one);
    ASSERT_NE(second, minus_one);
    machine.write_memory(address_of(machine, "data_buffer"), bytes("written"));
    EXPECT_EQ(machine.call("sh_write", {first, 7}), 0u);
    EXPECT_EQ(machine.call("sh_write", {second, 7}), 4u) << "3 bytes fit";
    EXPECT_EQ(machine.call("sh_errno"), static_cast<std::uint32_t>(ENOSPC));
    EXPECT_EQ(machine.call("sh_write", {first, 7}), 7u);
    EXPECT_EQ(machine.call("sh_write", {console, 7}), 0u) << ":tt is no host file";
    EXPECT_EQ(machine.call("sh_close", {first}), 0u);
    EXPECT_EQ(machine.call("sh_close", {second}), 0u);
    EXPECT_EQ(text(file_bytes((root / "guest" / "first.txt").string())), "written");
    EXPECT_EQ(text(file_bytes((root / "guest" / "second.txt").string())), "wri");
    // Two writes fell short, but the note appears once.
    EXPECT_EQ(
        count_lines_with(machine.diagnostics(), "host files took the write limit of 10 bytes"), 1u);
}

TEST_F(SemihostingFiles, CommandLineHeapInformationAndUnknownOperations) {
    constexpr std::uint32_t sys_get_cmdline = 0x15, sys_heapinfo = 0x16, sys_readc = 0x07;
    const std::uint32_t data = address_of(machine, "data_buffer");
    // Writes words one after another from the given address, least significant byte first, to
    // build parameter blocks. The blocks here start at data + 48, clear of the 16 bytes at data
    // that the calls fill in.
    const auto set_words = [&](std::uint32_t at, std::vector<std::uint32_t> words) {
        for (std::uint32_t& word : words) {
            machine.write_memory(
                at, {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8),
                     static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 24)});
            at += 4;
        }
    };
    machine.set_semihosting_command_line("run --fast");
    // The block {buffer, size} at data + 48, the buffer at data.
    set_words(data + 48, {data, 16});
    EXPECT_EQ(machine.call("sh_call", {sys_get_cmdline, data + 48}), 0u);
    EXPECT_EQ(text(machine.read_memory(data, 11)), std::string("run --fast") + '\0');
    // The call replaces the size in the block by the length of the text, 10, which does not count
    // the NUL.
    EXPECT_EQ(machine.read_word(data + 52), 10u);
    // The whole block is written again because the call before changed its size word. The text and
    // its NUL need 11 bytes, so 10 must fail.
    set_words(data + 48, {data, 10}); // no room for the NUL
    EXPECT_EQ(machine.call("sh_call", {sys_get_cmdline, data + 48}), minus_one);

    // A pattern other than zero, so that the zeros found afterwards must have been written by the
    // call.
    set_words(data, {0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA});
    // This block is a single word that points to the four words to be filled in.
    set_words(data + 48, {data});
    EXPECT_EQ(machine.call("sh_call", {sys_heapinfo, data + 48}), 0u);
    EXPECT_EQ(machine.read_memory(data, 16), std::vector<std::uint8_t>(16, 0));

    EXPECT_EQ(machine.call("sh_call", {sys_readc, 0}), minus_one) << "no input: its end";
    std::vector<std::uint8_t> input = bytes("k");
    // The callback holds a reference to input, so input has to live as long as the machine may
    // read. It hands over at most what fits and removes it, so a further call would return 0.
    machine.set_semihosting_input([&input](std::span<std::uint8_t> into) {
        const std::size_t n = std::min(into.size(), input.size());
        std::copy_n(input.begin(), n, into.begin());
        input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(n));
        return n;
    });
    EXPECT_EQ(machine.call("sh_call", {sys_readc, 0}), static_cast<std::uint32_t>('k'));

    // Called twice on purpose: both calls fail, but the operation is reported only once.
    EXPECT_EQ(machine.call("sh_call", {0x99, 0}), minus_one);
    EXPECT_EQ(machine.call("sh_call", {0x99, 0}), minus_one);
    EXPECT_EQ(count_lines_with(machine.diagnostics(), "semihosting: unknown operation 0x00000099"),
              1u);
}

} // namespace
} // namespace sim_core_test
