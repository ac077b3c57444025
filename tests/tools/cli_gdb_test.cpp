// k60sim --gdb: Debian's gdb-multiarch debugging the delivered image in the
// simulator, and the server's answers to a raw client on the real machine.
#include "support/gdb_port.hpp"
#include "support/paths.hpp"
#include "support/rsp_client.hpp"
#include "support/subprocess.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <thread>

namespace tools_test {
namespace {

using namespace std::chrono_literals;

// Text of `output` after the first occurrence of `marker` (all of it if absent).
std::string after(const std::string& output, const std::string& marker) {
    const auto at = output.find(marker);
    return at == std::string::npos ? output : output.substr(at + marker.size());
}

TEST(GdbSession, BreaksAtMainStepsThroughThePwmSetUpPrintsTheClockAndIsInterrupted) {
    Subprocess sim({k60sim, flash_elf, "--gdb", "0"});
    const std::uint16_t port = gdb_server_port(sim);
    ASSERT_NE(port, 0);

    const std::vector<std::string> script{
        "set pagination off",
        "set print entry-values no",
        "target remote :" + std::to_string(port),
        "break main",
        "continue",
        "next", // over the greeting's printf
        "step", // into vfnFTMEdgeAligned
        "info args",
        "next",
        "next",
        "finish",
        "print core_clk_khz",
        "print/x $sp",
        "echo ==running==\\n",
        "continue", // the idle loop, until Ctrl-C
        "echo ==interrupted==\\n",
        "bt 1",
        "kill",
    };
    std::vector<std::string> argv{gdb, "-nx", "-batch", flash_elf};
    for (const std::string& command : script) {
        argv.push_back("-ex");
        argv.push_back(command);
    }
    Subprocess debugger(argv);
    ASSERT_TRUE(debugger.wait_for_out("==running==", 60s)) << debugger.out() << debugger.err();
    // Ctrl-C as gdb's terminal sends it, once gdb is in `continue`: a signal that
    // came a moment too early only ends the command before it, so send again.
    for (int attempt = 0; attempt < 20; ++attempt) {
        std::this_thread::sleep_for(500ms);
        debugger.signal(SIGINT);
        if (debugger.wait_for_out("Program received signal SIGINT", 500ms)) {
            break;
        }
    }
    const Finished session = debugger.wait(30s);
    const std::string& out = session.out;

    EXPECT_TRUE(std::regex_search(out, std::regex("Breakpoint 1, main \\(\\) at .*Orvane\\.cpp")))
        << out;
    EXPECT_TRUE(std::regex_search(
        out, std::regex("vfnFTMEdgeAligned \\(u32Period=4, u32Duty=2\\) at .*Orvane\\.cpp")))
        << out;
    EXPECT_NE(out.find("u32Period = 4\nu32Duty = 2\n"), std::string::npos) << out;
    // finish: back in main, after the call.
    EXPECT_TRUE(std::regex_search(after(out, "u32Duty = 2\n"), std::regex("\nmain \\(\\) at ")))
        << out;
    EXPECT_NE(out.find("$1 = 100000\n"), std::string::npos) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("\\$2 = 0x2000f[0-9a-f]{3}\n")))
        << "the stack is near its top: " << out;
    const std::string interrupted = after(out, "==running==");
    EXPECT_NE(interrupted.find("Program received signal SIGINT"), std::string::npos) << out;
    EXPECT_TRUE(std::regex_search(after(interrupted, "==interrupted=="),
                                  std::regex("#0 +main \\(\\) at .*Orvane\\.cpp")))
        << "interrupted in main's idle loop: " << out;
    EXPECT_NE(out.find("killed"), std::string::npos) << out << session.err;

    const Finished end = sim.wait(10s);
    EXPECT_EQ(end.status, 0) << end.err;
    EXPECT_NE(end.err.find("gdb killed the run"), std::string::npos) << end.err;
    // The console bytes sent while gdb had the core reached standard output.
    EXPECT_NE(end.out.find("Hello World!!\r\n"), std::string::npos) << end.out;
}

TEST(GdbSession, BadPacketsGetErrorRepliesAndADroppedDebuggerLeavesTheRunClean) {
    Subprocess sim({k60sim, flash_elf, "--gdb", "0"});
    const std::uint16_t port = gdb_server_port(sim);
    ASSERT_NE(port, 0);
    {
        RspClient client(port);
        struct Case {
            const char* packet;
            const char* reply;
        };
        const Case cases[] = {
            {"m00000000,4", "f8ff0020"}, // the initial stack pointer
            {"me0003000,4", "E03"},      // nothing there (reserved after the FPB)
            {"mzz,4", "E01"},
            {"m0", "E01"},
            {"p20", "E02"},
            {"P0f", "E01"},
            {"Z0,nothex,2", "E01"},
            {"qNoSuchQuery", ""},
        };
        for (const Case& c : cases) {
            EXPECT_EQ(client.exchange(c.packet), c.reply) << c.packet;
        }
        client.send_raw("$m0,4#00"); // bad checksum
        EXPECT_EQ(client.read_byte(), '-');

        // A breakpoint on main, then the debugger vanishes without a word.
        std::smatch main_address;
        const Finished symbols = run({arm_nm, flash_elf});
        ASSERT_TRUE(
            std::regex_search(symbols.out, main_address, std::regex("([0-9a-f]{8}) T main\\n")));
        EXPECT_EQ(client.exchange("Z0," + std::string(main_address[1]) + ",2"), "OK");
        client.hang_up();
    }
    // The run goes on as without a debugger: through main, to the end of the banner.
    const Finished end = sim.wait(20s);
    EXPECT_EQ(end.status, 0) << end.err;
    EXPECT_NE(end.err.find("gdb went away; the run goes on"), std::string::npos) << end.err;
    EXPECT_EQ(end.out, banner);
}

} // namespace
} // namespace tools_test
