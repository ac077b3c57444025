// Semihosting on the semihosting test image: its output, clock and exit status
// through the API and the CLI, the hard fault its BKPT is without semihosting,
// SYS_OPEN's confinement to the directory the user names, and the calls the
// image makes for the test (command line, heap information, an unknown one).
#include "cli_run.hpp"
#include "test_images.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace sim_core_test {
namespace {

using k60sim::HostStream;
using k60sim::Machine;
using k60sim::StopReason;

constexpr std::uint32_t minus_one = 0xFFFFFFFF;
constexpr std::uint32_t hfsr_debugevt = 1u << 31;
constexpr std::uint32_t mode_read = 0;
constexpr std::uint32_t mode_write = 4;
constexpr int exit_clean = 0, exit_bad_input = 2, exit_fault = 3, exit_guest_failure = 6;

// With no input, its one read finds the end of it.
const std::string expected_stdout =
    "semihosting: hello\nto standard output through a handle\nread: \n";
const std::string expected_stderr = "to standard error through a handle\n";

std::string image() {
    return test_image("semihosting.elf");
}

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
    EXPECT_EQ(result.exit_status, 3);
    EXPECT_EQ(result.message, "the firmware exited with status 3");
    EXPECT_EQ(text(machine.semihosting_output(HostStream::standard_output)), expected_stdout);
    EXPECT_EQ(text(machine.semihosting_output(HostStream::standard_error)), expected_stderr);
    EXPECT_EQ(word_at(machine, "stdout_written"), 0u);
    EXPECT_EQ(word_at(machine, "stderr_written"), 0u);
    // Centiseconds of simulated time: the loop ends as the second one begins,
    // and the exit follows within a few instructions.
    const std::uint32_t start = word_at(machine, "clock_start");
    const std::uint32_t end = word_at(machine, "clock_end");
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, start + 2);
    EXPECT_EQ(machine.now() / k60sim::milliseconds(10), end);
    EXPECT_TRUE(machine.diagnostics().empty()) << machine.diagnostics().front();
}

TEST(Semihosting, OffTheTrapIsTheDebugEventHardFault) {
    Machine machine;
    machine.load(image());
    const k60sim::RunResult result = machine.run_until_idle();
    EXPECT_EQ(result.reason, StopReason::fault) << "the handler waits for ever";
    EXPECT_NE(result.message.find("hard fault handler after hard fault: BKPT"), std::string::npos)
        << result.message;
    EXPECT_EQ(word_at(machine, "fault_pc"), address_of(machine, "semihosting_trap"));
    EXPECT_EQ(word_at(machine, "hfsr_seen") & hfsr_debugevt, hfsr_debugevt);
    EXPECT_TRUE(machine.semihosting_output(HostStream::standard_output).empty());
    EXPECT_EQ(count_lines_with(machine.diagnostics(),
                               "hard fault: BKPT with no debugger attached: taken as"),
              1u);
}

TEST(Semihosting, TheCliWritesTheStreamsAndMapsTheExitStatus) {
    const Outcome on = run_k60sim({image(), "--semihosting"});
    EXPECT_EQ(on.status, exit_guest_failure);
    EXPECT_EQ(on.out, expected_stdout);
    EXPECT_EQ(on.err.rfind(expected_stderr, 0), 0u) << on.err;
    EXPECT_NE(on.err.find("k60sim: the firmware exited with status 3 at 20.0"), std::string::npos)
        << on.err;

    const std::string typed =
        write_temp_file("semihosting_input_" + std::to_string(getpid()), std::string("typed"));
    const Outcome with_input = run_k60sim({image(), "--semihosting"}, typed);
    std::remove(typed.c_str());
    EXPECT_EQ(with_input.out,
              "semihosting: hello\nto standard output through a handle\nread: typed\n");

    const Outcome off = run_k60sim({image()});
    EXPECT_EQ(off.status, exit_fault);
    EXPECT_TRUE(off.out.empty()) << off.out;
    EXPECT_NE(off.err.find("hard fault: BKPT with no debugger attached"), std::string::npos)
        << off.err;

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
        std::uint32_t operation;
        std::uint32_t reason;
        std::uint32_t subcode;
        StopReason expected;
        const char* message;
    };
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
         }) {
        Machine machine;
        machine.set_semihosting(true);
        machine.load(image());
        const std::uint32_t block = address_of(machine, "data_buffer");
        set_word(machine, "data_buffer", c.reason);
        machine.write_memory(block + 4, {static_cast<std::uint8_t>(c.subcode),
                                         static_cast<std::uint8_t>(c.subcode >> 8),
                                         static_cast<std::uint8_t>(c.subcode >> 16),
                                         static_cast<std::uint8_t>(c.subcode >> 24)});
        // The reset entry's first call is SYS_WRITE0: run the exit from there.
        machine.add_breakpoint(address_of(machine, "semihosting_trap"));
        ASSERT_EQ(machine.run_until_idle().reason, StopReason::breakpoint);
        machine.clear_breakpoints();
        machine.set_core_register(k60sim::CoreRegister::r0, c.operation);
        machine.set_core_register(k60sim::CoreRegister::r1,
                                  c.operation == sys_exit ? c.reason : block);
        const k60sim::RunResult result = machine.run_until_idle();
        EXPECT_EQ(result.reason, c.expected) << c.message;
        EXPECT_EQ(result.message.rfind(c.message, 0), 0u) << result.message;
        if (c.expected == StopReason::exited) {
            EXPECT_EQ(result.exit_status, static_cast<std::int32_t>(c.subcode)) << c.message;
        }
    }
}

// A directory for the guest, with a file beside it that it must not reach.
class SemihostingFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        root = std::filesystem::path(::testing::TempDir()) /
               ("semihosting_" + std::to_string(getpid()));
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root / "guest" / "sub");
        write_file(root / "guest" / "inside.txt", "inside");
        write_file(root / "guest" / "sub" / "nested.txt", "nested");
        write_file(root / "outside.txt", "outside");
        std::filesystem::create_symlink(root / "outside.txt", root / "guest" / "escape");
        std::filesystem::create_directory_symlink(root, root / "guest" / "up");
        ASSERT_EQ(mkfifo((root / "guest" / "fifo").c_str(), 0600), 0);
        machine.set_semihosting(true);
        machine.load(image());
    }
    void TearDown() override { std::filesystem::remove_all(root); }

    static void write_file(const std::filesystem::path& path, const std::string& content) {
        std::ofstream(path) << content;
    }
    std::uint32_t open(const std::string& name, std::uint32_t mode) {
        std::vector<std::uint8_t> bytes(name.begin(), name.end());
        machine.write_memory(address_of(machine, "name_buffer"), bytes);
        return machine.call("sh_open", {static_cast<std::uint32_t>(name.size()), mode});
    }
    // The whole file through SYS_READ (at most 64 bytes).
    std::string read(std::uint32_t handle) {
        const std::uint32_t left = machine.call("sh_read", {handle, 64});
        return text(machine.read_memory(address_of(machine, "data_buffer"), 64 - left));
    }

    std::filesystem::path root;
    Machine machine;
};

TEST_F(SemihostingFiles, OpenOnlyRegularFilesBeneathTheDirectory) {
    machine.set_semihosting_directory((root / "guest").string());
    struct Case {
        std::string name;
        const char* content; // nullptr: refused
    };
    const std::vector<Case> cases{
        {"inside.txt", "inside"},
        {"sub/nested.txt", "nested"},
        {"./sub//nested.txt", "nested"},
        {"../outside.txt", nullptr},
        {"sub/../inside.txt", nullptr},
        {(root / "outside.txt").string(), nullptr},
        {"escape", nullptr},         // a symbolic link out of the directory
        {"up/outside.txt", nullptr}, // a directory link out of it
        {"fifo", nullptr},           // not a regular file
        {"sub", nullptr},
        {"missing.txt", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        const std::uint32_t handle = open(c.name, mode_read);
        if (c.content == nullptr) {
            EXPECT_EQ(handle, minus_one) << c.name;
            EXPECT_NE(machine.call("sh_errno"), 0u) << c.name;
            continue;
        }
        ASSERT_NE(handle, minus_one) << c.name;
        EXPECT_EQ(read(handle), c.content) << c.name;
        EXPECT_EQ(machine.call("sh_close", {handle}), 0u) << c.name;
    }
    EXPECT_EQ(count_lines_with(machine.diagnostics(), "SYS_OPEN of '../outside.txt' refused"), 1u);
}

TEST_F(SemihostingFiles, WithoutADirectoryNoHostFileOpens) {
    EXPECT_EQ(open("inside.txt", mode_read), minus_one);
    EXPECT_EQ(count_lines_with(machine.diagnostics(), "host files need --semihosting-dir"), 1u);
    // The console still does.
    EXPECT_NE(open(":tt", mode_write), minus_one);
}

TEST_F(SemihostingFiles, WriteCreatesAFileInTheDirectory) {
    machine.set_semihosting_directory((root / "guest").string());
    const std::uint32_t handle = open("made.txt", mode_write);
    ASSERT_NE(handle, minus_one);
    machine.write_memory(address_of(machine, "data_buffer"), bytes("written"));
    EXPECT_EQ(machine.call("sh_write", {handle, 7}), 0u);
    EXPECT_EQ(machine.call("sh_write", {handle, minus_one}), minus_one)
        << "a length beyond SRAM writes nothing";
    EXPECT_EQ(machine.call("sh_close", {handle}), 0u);
    EXPECT_EQ(text(file_bytes((root / "guest" / "made.txt").string())), "written");
    EXPECT_EQ(machine.call("sh_close", {handle}), minus_one) << "closed twice";
}

TEST_F(SemihostingFiles, CommandLineHeapInformationAndUnknownOperations) {
    constexpr std::uint32_t sys_get_cmdline = 0x15, sys_heapinfo = 0x16, sys_readc = 0x07;
    const std::uint32_t data = address_of(machine, "data_buffer");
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
    EXPECT_EQ(machine.read_word(data + 52), 10u);
    set_words(data + 48, {data, 10}); // no room for the NUL
    EXPECT_EQ(machine.call("sh_call", {sys_get_cmdline, data + 48}), minus_one);

    set_words(data, {0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA});
    set_words(data + 48, {data});
    EXPECT_EQ(machine.call("sh_call", {sys_heapinfo, data + 48}), 0u);
    EXPECT_EQ(machine.read_memory(data, 16), std::vector<std::uint8_t>(16, 0));

    EXPECT_EQ(machine.call("sh_call", {sys_readc, 0}), minus_one) << "no input: its end";
    std::vector<std::uint8_t> input = bytes("k");
    machine.set_semihosting_input([&input](std::span<std::uint8_t> into) {
        const std::size_t n = std::min(into.size(), input.size());
        std::copy_n(input.begin(), n, into.begin());
        input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(n));
        return n;
    });
    EXPECT_EQ(machine.call("sh_call", {sys_readc, 0}), static_cast<std::uint32_t>('k'));

    EXPECT_EQ(machine.call("sh_call", {0x99, 0}), minus_one);
    EXPECT_EQ(machine.call("sh_call", {0x99, 0}), minus_one);
    EXPECT_EQ(count_lines_with(machine.diagnostics(), "semihosting: unknown operation 0x00000099"),
              1u);
}

} // namespace
} // namespace sim_core_test
