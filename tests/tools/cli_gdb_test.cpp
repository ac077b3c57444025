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

// A thread on the process stack that SysTick interrupts, exiting by semihosting
// with `exit_status` after three ticks.
const std::string thread_image = test_images_dir + "/process_stack_thread.elf";

// gdb-multiarch in batch mode on `image`, connected to k60sim's port, running
// `commands` one after another.
Finished debug(const std::string& image, std::uint16_t port,
               const std::vector<std::string>& commands) {
    std::vector<std::string> argv{gdb,      "-nx",
                                  "-batch", image,
                                  "-ex",    "set pagination off",
                                  "-ex",    "target remote :" + std::to_string(port)};
    for (const std::string& command : commands) {
        argv.push_back("-ex");
        argv.push_back(command);
    }
    return run(argv, 60s);
}

// The address of `name` in `image`, as arm-none-eabi-nm lists it (empty if absent).
std::string symbol_address(const std::string& image, const std::string& name) {
    const Finished symbols = run({arm_nm, image});
    std::smatch address;
    std::regex_search(symbols.out, address, std::regex("([0-9a-f]{8}) [A-Za-z] " + name + "\n"));
    return address.empty() ? std::string() : std::string(address[1]);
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

// k60sim with semihosting on the thread image, waiting for a debugger.
class ThreadUnderGdb : public testing::Test {
  protected:
    void SetUp() override {
        port_ = gdb_server_port(sim_);
        ASSERT_NE(port_, 0);
    }

    Subprocess sim_{{k60sim, thread_image, "--semihosting", "--gdb", "0"}};
    std::uint16_t port_ = 0;
};

TEST_F(ThreadUnderGdb,
       UnwindsFromAHandlerIntoTheThreadOnTheProcessStackAndShowsTheSystemRegisters) {
    const Finished session = debug(thread_image, port_,
                                   {
                                       "break exception_handler",
                                       "continue",
                                       "echo ==bt==\\n",
                                       "bt",
                                       "echo ==registers==\\n",
                                       "info registers",
                                       "print $sp == $msp",
                                       "print $psp >= (unsigned)&thread_stack && "
                                       "$psp < (unsigned)&thread_stack + sizeof thread_stack",
                                       "print/x $lr",
                                       "print/x $control",
                                       "set $thread_sp = $psp + 32",
                                       "frame 2",
                                       "print $sp == $thread_sp",
                                       "set $primask = 1",
                                       "set $basepri = 0xff",
                                       "print/x $primask",
                                       "print/x $basepri",
                                       "kill",
                                   });
    const std::string& out = session.out;
    const std::string bt = after(out, "==bt==\n");
    EXPECT_TRUE(std::regex_search(
        bt, std::regex("#0 +exception_handler \\(\\) at .*process_stack_thread\\.c:[0-9]+\n"
                       "#1 +<signal handler called>\n"
                       "#2 +wait_for_ticks \\(count=.*3\\) at .*\n"
                       "#3 +0x[0-9a-f]+ in thread_main \\(\\) at ")))
        << "the thread's frames on the process stack: " << out << session.err;
    const std::string registers = after(out, "==registers==\n");
    for (const char* name : {"msp", "psp", "primask", "basepri", "faultmask", "control"}) {
        EXPECT_TRUE(std::regex_search(registers, std::regex(std::string("\n") + name + " +0x")))
            << name << " in info registers: " << registers;
    }
    // In the handler: on the main stack, the thread's frame on the process stack,
    // EXC_RETURN to thread mode on PSP, CONTROL.SPSEL clear; frame 2's sp is the
    // one from before the eight stacked words.
    EXPECT_NE(out.find("$1 = 1\n$2 = 1\n$3 = 0xfffffffd\n$4 = 0x0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("$5 = 1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("$6 = 0x1\n$7 = 0xf0\n"), std::string::npos)
        << "writes land as MSR would leave them (BASEPRI's four bits): " << out;
    EXPECT_EQ(session.err.find("Protocol error"), std::string::npos) << session.err;
    EXPECT_EQ(sim_.wait(10s).status, 0);
}

TEST_F(ThreadUnderGdb, AGPacketWritesWhatItChangesSoSpAndItsBankedStackPointerAgree) {
    {
        RspClient client(port_);
        // At reset the core runs on the main stack: sp (13) is msp (17). Each
        // row changes one of them in the packet and leaves the other as read.
        const std::pair<std::size_t, const char*> rows[] = {{13, "00ff0020"}, {17, "00fe0020"}};
        for (const auto& [number, value] : rows) {
            std::string all = client.exchange("g");
            ASSERT_EQ(all.size(), 23u * 8u);
            all.replace(number * 8, 8, value);
            EXPECT_EQ(client.exchange("G" + all), "OK");
            EXPECT_EQ(client.exchange("p0d"), value) << "sp after a G of register " << number;
            EXPECT_EQ(client.exchange("p11"), value) << "msp after a G of register " << number;
        }
        client.exchange("D");
    }
    sim_.wait(10s);
}

TEST_F(ThreadUnderGdb, TimeAndTheTimersStandStillWhileTheCoreIsHalted) {
    // SYST_CVR and DWT_CYCCNT at a stop, then again after wall time and the
    // debugger's reads and writes; a step moves them.
    const Finished session = debug(thread_image, port_,
                                   {
                                       "break exception_handler",
                                       "continue",
                                       "set $cvr = *(unsigned*)0xE000E018",
                                       "set $cycles = *(unsigned*)0xE0001004",
                                       "set $ticks = ticks",
                                       "shell sleep 0.3",
                                       "info registers",
                                       "x/8x $psp",
                                       "set var exit_status = 7",
                                       "set $r4 = 0x1234",
                                       "monitor frobnicate",
                                       "shell sleep 0.3",
                                       "print *(unsigned*)0xE0001004 - $cycles",
                                       "print *(unsigned*)0xE000E018 == $cvr",
                                       "print ticks - $ticks",
                                       "stepi",
                                       "print *(unsigned*)0xE0001004 - $cycles",
                                       "print *(unsigned*)0xE000E018 == $cvr",
                                       "kill",
                                   });
    const std::string& out = session.out;
    EXPECT_NE(out.find("$1 = 0\n$2 = 1\n$3 = 0\n"), std::string::npos)
        << "no cycle, no SysTick count, no tick while halted: " << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("\\$4 = [1-9][0-9]*\n\\$5 = 0\n")))
        << "a step moves both: " << out;
    // An unknown monitor command is answered in words, not as a protocol error.
    EXPECT_NE(session.err.find("unknown monitor command \"frobnicate\""), std::string::npos)
        << session.err;
    EXPECT_EQ(session.err.find("Protocol error"), std::string::npos) << session.err;
    EXPECT_EQ(sim_.wait(10s).status, 0);
}

// stepi through an ITTEE block whose then half fails: one instruction a step.
TEST(GdbSession, StepiIsOneInstructionInsideAnItBlock) {
    const std::string image = test_images_dir + "/it_exceptions.elf";
    Subprocess sim({k60sim, image, "--gdb", "0"});
    const std::uint16_t port = gdb_server_port(sim);
    ASSERT_NE(port, 0);
    std::vector<std::string> commands{"set $r0 = 0", "set $r1 = 0", "set $pc = ittee_it - 4"};
    for (int i = 0; i < 8; ++i) {
        commands.push_back("stepi");
        commands.push_back("printf \"pc %08x\\n\", $pc");
    }
    commands.push_back("kill");
    const Finished session = debug(image, port, commands);
    std::string expected;
    for (const char* label :
         {"ittee_it", "ittee_0", "ittee_1", "ittee_2", "ittee_3", "ittee_after"}) {
        expected += symbol_address(image, label) + " ";
    }
    std::string stepped; // the pcs after each stepi (gdb shows source lines between them)
    const std::regex pc_line("\npc ([0-9a-f]{8})");
    for (auto at = std::sregex_iterator(session.out.begin(), session.out.end(), pc_line);
         at != std::sregex_iterator(); ++at) {
        stepped += (*at)[1].str() + " ";
    }
    EXPECT_NE(stepped.find(expected), std::string::npos) << session.out << session.err;
    sim.wait(10s);
}

TEST(GdbSession, TheFirmwaresExitReachesGdbAsAnExitWithItsStatus) {
    struct Case {
        int status;
        const char* gdb_says;
        int k60sim_status; // as without gdb
    };
    const Case cases[] = {
        {0, "[Inferior 1 (Remote target) exited normally]", 0},
        {3, "[Inferior 1 (Remote target) exited with code 03]", 6},
        {256, "[Inferior 1 (Remote target) exited with code 0400]", 6}, // not cut to 0
    };
    for (const Case& c : cases) {
        Subprocess sim({k60sim, thread_image, "--semihosting", "--gdb", "0"});
        const std::uint16_t port = gdb_server_port(sim);
        ASSERT_NE(port, 0);
        const Finished session = debug(
            thread_image, port,
            {"set var exit_status = " + std::to_string(c.status), "continue", "info registers"});
        EXPECT_NE(session.out.find(c.gdb_says), std::string::npos)
            << c.status << ": " << session.out << session.err;
        EXPECT_NE(session.err.find("The program has no registers now."), std::string::npos)
            << session.err;
        const Finished end = sim.wait(10s);
        EXPECT_EQ(end.status, c.k60sim_status) << c.status << ": " << end.err;
        EXPECT_NE(end.err.find("the firmware had exited: the run is over"), std::string::npos)
            << end.err;
        EXPECT_NE(end.err.find("the firmware exited with status " + std::to_string(c.status)),
                  std::string::npos)
            << end.err;
        EXPECT_EQ(end.out, "") << "nothing ran past the exit";
    }
}

// A stop the core cannot go on from reaches gdb as a signal; a kill after it
// ends k60sim with the status the stop has without a debugger.
TEST(GdbSession, AKillAfterALockupOrADiagnosisKeepsItsExitStatus) {
    struct Case {
        const char* image;
        const char* gdb_says;
        int k60sim_status;
    };
    const Case cases[] = {
        {"sends_then_locks_up.elf", "Program received signal SIGSEGV", 3},
        {"resets_itself.elf", "Program received signal SIGABRT", 1},
    };
    for (const Case& c : cases) {
        const std::string image = test_images_dir + "/" + c.image;
        Subprocess sim({k60sim, image, "--gdb", "0"});
        const std::uint16_t port = gdb_server_port(sim);
        ASSERT_NE(port, 0);
        const Finished session = debug(image, port, {"continue", "kill"});
        EXPECT_NE(session.out.find(c.gdb_says), std::string::npos)
            << c.image << ": " << session.out << session.err;
        const Finished end = sim.wait(10s);
        EXPECT_EQ(end.status, c.k60sim_status) << c.image << ": " << end.err;
        EXPECT_NE(end.err.find("gdb killed the run after it stopped: the run is over"),
                  std::string::npos)
            << end.err;
    }
}

TEST_F(ThreadUnderGdb, AfterTheExitNothingRunsAndADetachEndsTheRunWithTheExitsStatus) {
    const std::string exit_status = symbol_address(thread_image, "exit_status");
    ASSERT_FALSE(exit_status.empty());
    {
        RspClient client(port_);
        EXPECT_EQ(client.exchange("M" + exit_status + ",4:2a000000"), "OK");
        std::string reply = client.exchange("c");
        EXPECT_EQ(reply.substr(0, 1), "O") << "what k60sim says of the exit, first: " << reply;
        reply = client.read_packet();
        EXPECT_EQ(reply, "W2a");
        for (const char* packet : {"?", "c", "s", "vCont;c", "vCont;s:1"}) {
            EXPECT_EQ(client.exchange(packet), "W2a") << packet << ": the exit, again";
        }
        EXPECT_EQ(client.exchange("D"), "OK");
    }
    const Finished end = sim_.wait(10s);
    EXPECT_EQ(end.status, 6) << end.err;
    EXPECT_NE(end.err.find("gdb detached; the firmware had exited: the run is over"),
              std::string::npos)
        << end.err;
    EXPECT_EQ(end.out.find("ran past its exit"), std::string::npos) << end.out;
}

} // namespace
} // namespace tools_test
