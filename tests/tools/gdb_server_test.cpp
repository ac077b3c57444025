// The GDB server over a real socket, spoken to byte by byte as gdb would, against a
// small fake core: replies, error replies, run control and the state a session
// leaves behind.
#include "support/rsp_client.hpp"
#include "tools/gdb/gdb_server.hpp"
#include "tools/gdb/rsp_packet.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace k60sim::tools {
namespace {

using tools_test::RspClient;

// A core whose every instruction is two bytes long and does nothing: enough to see
// the server step, run, stop at breakpoints and take Ctrl-C.
class FakeTarget : public DebugTarget {
  public:
    // The window runs from 0x20000000 to 0x20000fff; the E03 cases below rely on an access outside
    // it, or across its end, being refused.
    static constexpr std::uint32_t memory_base = 0x20000000;
    static constexpr std::uint32_t memory_size = 0x1000;

    FakeTarget() : memory_(memory_size) {
        // Each byte holds the low eight bits of its offset, so four bytes from 0x20000010 read as
        // 10111213 and a test can work out the expected reply from the address.
        for (std::size_t i = 0; i < memory_size; ++i) {
            memory_[i] = static_cast<std::uint8_t>(i);
        }
        // The other registers have no entry yet; the map's operator[] creates them as zero on
        // first use, which is why control first reads as 00000000.
        registers_[CoreRegister::pc] = memory_base;
        registers_[CoreRegister::sp] = 0x20000ff8;
    }

    std::uint32_t read_register(CoreRegister reg) override {
        std::lock_guard lock(mutex_);
        return registers_[reg];
    }
    void write_register(CoreRegister reg, std::uint32_t value) override {
        std::lock_guard lock(mutex_);
        registers_[reg] = value;
    }
    bool read_memory(std::uint32_t address, std::size_t length,
                     std::vector<std::uint8_t>& bytes) override {
        // A refused access leaves the caller's vector untouched and returns false, which the tests
        // see as E03 on the wire. No lock is taken in the memory calls: no test body touches
        // memory_ while the server thread runs.
        if (!inside(address, length)) {
            return false;
        }
        const auto first = memory_.begin() + static_cast<std::ptrdiff_t>(address - memory_base);
        bytes.assign(first, first + static_cast<std::ptrdiff_t>(length));
        return true;
    }
    bool write_memory(std::uint32_t address, const std::vector<std::uint8_t>& bytes) override {
        if (!inside(address, bytes.size())) {
            return false;
        }
        std::copy(bytes.begin(), bytes.end(),
                  memory_.begin() + static_cast<std::ptrdiff_t>(address - memory_base));
        return true;
    }
    void insert_breakpoint(std::uint32_t address) override {
        std::lock_guard lock(mutex_);
        breakpoints_.insert(address);
    }
    void remove_breakpoint(std::uint32_t address) override {
        std::lock_guard lock(mutex_);
        breakpoints_.erase(address);
    }
    // Breakpoints are not looked at here, so a step that lands on one still reports stepped.
    TargetStop step() override {
        std::lock_guard lock(mutex_);
        advance();
        return {TargetStop::Kind::stepped, {}};
    }
    // The core moves before it compares pc with the breakpoints, so resuming from a breakpoint
    // leaves it first instead of stopping at once. The lock is held for one instruction at a time,
    // which lets the test thread call breakpoints() during a run.
    TargetStop resume(const std::function<bool()>& stop_requested) override {
        for (unsigned count = 0;; ++count) {
            {
                std::lock_guard lock(mutex_);
                advance();
                if (breakpoints_.count(registers_[CoreRegister::pc]) != 0) {
                    return {TargetStop::Kind::breakpoint, {}};
                }
            }
            // The request is polled after the first instruction and then once every 256, outside
            // the lock. A breakpoint hit on the same pass wins, since it has already returned.
            if (count % 256 == 0 && stop_requested()) {
                return {TargetStop::Kind::interrupted, {}};
            }
        }
    }
    // Clearing the map also sets sp back to zero, unlike the constructor's value. Memory and
    // breakpoints survive a reset.
    void reset() override {
        std::lock_guard lock(mutex_);
        registers_.clear();
        registers_[CoreRegister::pc] = memory_base;
        ++resets_;
    }

    std::set<std::uint32_t> breakpoints() {
        std::lock_guard lock(mutex_);
        return breakpoints_;
    }
    int resets() {
        std::lock_guard lock(mutex_);
        return resets_;
    }

  private:
    // The order of the tests keeps the unsigned subtractions from wrapping: address is known to be
    // at or above the base, and length to be at most the size, before either is subtracted. For 4
    // bytes at 0x20000ffe the offset 0xffe exceeds 0x1000 - 4 = 0xffc, so the access is refused.
    bool inside(std::uint32_t address, std::size_t length) const {
        return address >= memory_base && length <= memory_size &&
               address - memory_base <= memory_size - length;
    }
    void advance() {
        std::uint32_t& pc = registers_[CoreRegister::pc];
        // From 0x20000ffe the next pc would be 0x20001000, the end of memory, so it returns to the
        // base. Starting from an even address, pc therefore stays even.
        pc = pc + 2 >= memory_base + memory_size ? memory_base : pc + 2;
    }

    // Guards registers_, breakpoints_ and resets_, which the server thread changes while the test
    // thread may ask for breakpoints() or resets().
    std::mutex mutex_;
    std::map<CoreRegister, std::uint32_t> registers_;
    std::vector<std::uint8_t> memory_;
    std::set<std::uint32_t> breakpoints_;
    int resets_ = 0;
};

// The server runs on its own thread while the test body plays the debugger through the socket. A
// test has to end its session by detaching, killing or hanging up, because serve() must return
// before the thread can be joined.
class GdbServerTest : public testing::Test {
  protected:
    void SetUp() override {
        // Port 0 lets the system choose a free port. Listening before the thread starts means
        // port_ is set by the time the test body connects.
        port_ = server_.listen(0);
        thread_ = std::thread([this] { end_ = server_.serve(); });
    }
    void TearDown() override {
        // A test that called wait_for_end() has joined already, and joining a second time would
        // throw.
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    // The join comes before the read of end_, which the server thread writes, so the value is
    // complete. Call it at most once per test.
    GdbServer::SessionEnd wait_for_end() {
        thread_.join();
        return end_;
    }

    // target_ is declared before server_, which is built on it, so it is also destroyed after it.
    FakeTarget target_;
    GdbServer server_{target_};
    std::uint16_t port_ = 0;
    std::thread thread_;
    GdbServer::SessionEnd end_{};
};

TEST_F(GdbServerTest, AnswersEachPacketAsTheProtocolAsks) {
    RspClient gdb(port_);
    struct Case {
        std::string packet;
        std::string reply;
    };
    // The cases share one session and their order matters: p0 reads what P0 wrote before it, and
    // m20000000 reads what M stored. Register numbers are hexadecimal, so p16 asks for register
    // 22, and values go low byte first: 78563412 is 0x12345678.
    const Case cases[] = {
        {"?", "S05"},
        {"qAttached", "1"},
        {"Hg0", "OK"},
        {"p0f", "00000020"}, // pc, little-endian
        {"p0d", "f80f0020"}, // sp
        {"p16", "00000000"}, // control, the last one
        {"p17", "E02"},      // no register 23
        {"pzz", "E01"},      // not a number
        {"P0=78563412", "OK"},
        {"p0", "78563412"},
        {"P0=1234", "E01"}, // a value must be a whole word
        {"P0", "E01"},
        {"m20000010,4", "10111213"},
        {"m20000ffe,4", "E03"}, // runs past the memory
        {"m0,4", "E03"},        // no memory there
        {"m20000010", "E01"},   // no length
        {"mxyz,4", "E01"},
        {"M20000000,2:abcd", "OK"},
        {"m20000000,2", "abcd"},
        {"M20000000,2:abc", "E01"},  // odd hex
        {"M20000000,3:abcd", "E01"}, // length and data disagree
        {"M20000000,2", "E01"},
        {"X20000004,0:", "OK"}, // gdb's probe for binary writes
        {"Z0,20000100,2", "OK"},
        {"Z0,20000100", "E01"},
        {"Z2,20000100,4", ""}, // watchpoints: not supported
        {"z0,20000100,2", "OK"},
        {"vCont?", "vCont;c;C;s;S"},
        {"vCont;x", "E01"},
        {"qRcmd,7265736574", "OK"}, // "monitor reset"
        {"qRcmd,66726f62", "OK"},   // "monitor frob": unknown, answered in words
        {"qRcmd,68656c70", "OK"},   // "monitor help"
        {"qRcmd,zz", "E01"},
        {"qXfer:features:read:other.xml:0,10", "E00"},
        {"qXfer:features:read:target.xml:zz", "E01"},
        {"qUnknownThing", ""},
        {"!", ""},
    };
    for (const Case& c : cases) {
        std::string reply = gdb.exchange(c.packet);
        // A well-formed monitor command yields two packets: an O packet with its text in hex, then
        // the final reply. Bad hex gets E01 alone, so there is no second packet to read.
        if (c.packet.starts_with("qRcmd,") && reply != "E01") {
            ASSERT_EQ(reply[0], 'O') << "a monitor command answers in words first";
            const auto text = rsp::from_hex(std::string_view(reply).substr(1));
            ASSERT_TRUE(text.has_value()) << reply;
            const std::string words(text->begin(), text->end());
            if (c.packet == "qRcmd,68656c70") {
                EXPECT_NE(words.find("monitor commands: "), std::string::npos) << words;
            }
            if (c.packet == "qRcmd,66726f62") {
                EXPECT_NE(words.find("unknown monitor command \"frob\""), std::string::npos)
                    << words;
                EXPECT_NE(words.find("reset"), std::string::npos) << "names the known ones";
            }
            reply = gdb.read_packet();
        }
        EXPECT_EQ(reply, c.reply) << c.packet;
    }
    // Exactly one reset also shows that the unknown command, help and the malformed command did
    // not reset the core.
    EXPECT_EQ(target_.resets(), 1);
    gdb.exchange("D");
    EXPECT_EQ(wait_for_end(), GdbServer::SessionEnd::detached);
}

TEST_F(GdbServerTest, AsksAgainForAPacketWithABadChecksumAndResendsOnNak) {
    RspClient gdb(port_);
    // The checksum of "g" is its own character code, 0x67, so 00 is wrong and the server answers
    // with a bare '-'.
    gdb.send_raw("$g#00");
    EXPECT_EQ(gdb.read_byte(), '-');
    EXPECT_EQ(gdb.exchange("p0f"), "00000020");
    gdb.send_raw("-"); // the reply did not arrive intact: the server sends it again
    EXPECT_EQ(gdb.read_packet(), "00000020");
    // Sent raw instead of through exchange(), as only the acknowledgement is expected before the
    // session ends.
    gdb.send_raw(rsp::frame("k"));
    EXPECT_EQ(gdb.read_byte(), '+');
    EXPECT_EQ(wait_for_end(), GdbServer::SessionEnd::killed);
}

TEST_F(GdbServerTest, DescribesACortexM4WithItsRegisters) {
    RspClient gdb(port_);
    const std::string features = gdb.exchange("qSupported:multiprocess+;swbreak+;xmlRegisters=arm");
    EXPECT_NE(features.find("qXfer:features:read+"), std::string::npos) << features;
    EXPECT_NE(features.find("PacketSize="), std::string::npos) << features;

    std::string document;
    // The document is fetched in pieces of up to 0x80 bytes. The first character of a chunk is a
    // marker, m for more to come and l for the last, so it counts neither towards the text nor
    // towards the next offset.
    for (std::size_t offset = 0;;) {
        char range[32];
        std::snprintf(range, sizeof range, "%zx,80", offset);
        const std::string chunk =
            gdb.exchange(std::string("qXfer:features:read:target.xml:") + range);
        ASSERT_FALSE(chunk.empty());
        document += chunk.substr(1);
        offset += chunk.size() - 1;
        if (chunk[0] == 'l') {
            break;
        }
        ASSERT_EQ(chunk[0], 'm');
    }
    // Each feature with its registers, in protocol order from the feature's first.
    const std::pair<const char*, std::vector<const char*>> features_and_registers[] = {
        {"org.gnu.gdb.arm.m-profile",
         {"r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r11", "r12", "sp",
          "lr", "pc", "xpsr"}},
        {"org.gnu.gdb.arm.m-system", {"msp", "psp", "primask", "basepri", "faultmask", "control"}},
    };
    // The position is carried from one search to the next and only moves forward, so a register
    // listed out of order is not found.
    std::size_t at = 0;
    for (const auto& [feature, registers] : features_and_registers) {
        at = document.find(std::string("<feature name=\"") + feature + "\">", at);
        ASSERT_NE(at, std::string::npos) << feature << document;
        for (const char* reg : registers) {
            at = document.find(std::string("<reg name=\"") + reg + "\"", at);
            ASSERT_NE(at, std::string::npos) << reg << " in order in " << feature;
        }
        EXPECT_LT(at, document.find("</feature>", at)) << feature;
    }
    // r0 to r12, sp, lr, pc and xpsr take numbers 0 to 16, which makes msp number 17.
    EXPECT_NE(document.find("name=\"msp\" bitsize=\"32\" regnum=\"17\""), std::string::npos)
        << "msp follows xpsr in the 'g' packet";
    EXPECT_EQ(document.substr(document.size() - 10), "</target>\n");

    EXPECT_EQ(gdb.exchange("P13=78563412"), "OK"); // primask
    const std::string registers = gdb.exchange("g");
    // 17 core and 6 system registers, each as 8 hex digits, give 184 characters. Register n starts
    // at n * 8, so pc, number 15, is at 120 and primask, number 19, at 152.
    ASSERT_EQ(registers.size(), 23u * 8u);
    EXPECT_EQ(registers.substr(15 * 8, 8), "00000020");
    EXPECT_EQ(registers.substr(19 * 8, 8), "78563412");
    // Everything but pc and control is zero, so primask, set earlier to 0x12345678, must read back
    // as zero afterwards.
    std::string all(23 * 8, '0');
    all.replace(15 * 8, 8, "10000020");
    all.replace(22 * 8, 8, "02000000"); // control
    EXPECT_EQ(gdb.exchange("G" + all), "OK");
    EXPECT_EQ(gdb.exchange("p0f"), "10000020");
    EXPECT_EQ(gdb.exchange("p16"), "02000000");
    EXPECT_EQ(gdb.exchange("p13"), "00000000");
    EXPECT_EQ(gdb.exchange("G" + all.substr(0, 17 * 8)), "E01") << "short of the system registers";
    gdb.exchange("D");
    wait_for_end();
}

TEST_F(GdbServerTest, StepsContinuesToBreakpointsAndStopsOnCtrlC) {
    RspClient gdb(port_);
    EXPECT_EQ(gdb.exchange("s"), "T05");
    EXPECT_EQ(gdb.exchange("p0f"), "02000020");
    EXPECT_EQ(gdb.exchange("vCont;s:1"), "T05");
    EXPECT_EQ(gdb.exchange("p0f"), "04000020");

    EXPECT_EQ(gdb.exchange("Z0,20000040,2"), "OK");
    EXPECT_EQ(gdb.exchange("c"), "T05swbreak:;");
    EXPECT_EQ(gdb.exchange("p0f"), "40000020");
    EXPECT_EQ(gdb.exchange("c"), "T05swbreak:;") << "runs round the memory to the breakpoint again";
    // Left in place, this breakpoint would end the free run that follows.
    EXPECT_EQ(gdb.exchange("z0,20000040,2"), "OK");

    // With no breakpoint the fake core runs until the debugger interrupts it.
    gdb.send_raw(rsp::frame("vCont;c"));
    EXPECT_EQ(gdb.read_byte(), '+');
    EXPECT_EQ(gdb.read_byte(200), -1) << "still running";
    // Ctrl-C is the single byte 0x03, sent without packet framing or checksum.
    gdb.send_raw("\x03");
    EXPECT_EQ(gdb.read_packet(), "T02");
    EXPECT_EQ(gdb.exchange("?"), "T02");
    EXPECT_EQ(gdb.exchange("Z0,20000104,2"), "OK");
    // pc is set to 0x20000100 first, then two instructions bring it to the breakpoint at
    // 0x20000104.
    EXPECT_EQ(gdb.exchange("c20000100"), "T05swbreak:;") << "continues from the address given";
    EXPECT_EQ(gdb.exchange("p0f"), "04010020");
    gdb.exchange("D");
    wait_for_end();
}

TEST_F(GdbServerTest, CtrlCStopsTheTargetAfterAPacketSentWhileItRuns) {
    RspClient gdb(port_);
    gdb.send_raw(rsp::frame("c"));
    EXPECT_EQ(gdb.read_byte(), '+');
    gdb.send_raw(rsp::frame("qC")); // gdb may ask while the target runs
    EXPECT_EQ(gdb.read_byte(200), -1) << "running; the packet waits";
    gdb.send_raw("\x03");
    EXPECT_EQ(gdb.read_packet(), "T02") << "Ctrl-C stops the target whatever came before it";
    EXPECT_EQ(gdb.read_packet(), "") << "then the waiting packet is answered";
    EXPECT_EQ(gdb.exchange("?"), "T02");
    gdb.exchange("D");
    EXPECT_EQ(wait_for_end(), GdbServer::SessionEnd::detached);
}

TEST_F(GdbServerTest, ADebuggerThatHangsUpLeavesNoBreakpointAndStopsTheRun) {
    {
        RspClient gdb(port_);
        // Odd addresses: the fake core never reaches them, so it runs until the end.
        EXPECT_EQ(gdb.exchange("Z0,20000101,2"), "OK");
        EXPECT_EQ(gdb.exchange("Z1,20000201,2"), "OK");
        // Z0 and Z1 both end up in the target's one set of breakpoints.
        EXPECT_EQ(target_.breakpoints(), (std::set<std::uint32_t>{0x20000101, 0x20000201}));
        EXPECT_EQ(gdb.exchange("z0,20000301,2"), "OK"); // never set: nothing to remove
        gdb.send_raw(rsp::frame("c"));
        EXPECT_EQ(gdb.read_byte(), '+');
        EXPECT_EQ(gdb.read_byte(100), -1) << "running";
        // No breakpoint can be hit here, so the run can end only if the lost connection makes
        // stop_requested return true.
        gdb.hang_up();
    }
    // Waiting for the server thread to finish comes first, so the check below sees the breakpoints
    // as the ended session left them.
    EXPECT_EQ(wait_for_end(), GdbServer::SessionEnd::disconnected);
    EXPECT_TRUE(target_.breakpoints().empty());
}

} // namespace
} // namespace k60sim::tools
