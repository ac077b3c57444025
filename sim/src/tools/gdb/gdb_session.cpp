/*
 * Turns each debugger packet handed to it into calls on the debug target and sends the answers
 * through the connection. The packet's first character picks the handler; most handlers return the
 * reply text for the dispatcher to send, while running and stepping block until the target stops
 * and send their own stop reply. The session remembers the breakpoints it has set, so that it can
 * take them out when it ends, and the latest stop, so that it can be reported again. Unsupported
 * requests get an empty reply, which is how the protocol says "not known here".
 */
#include "tools/gdb/gdb_session.hpp"

#include "tools/gdb/rsp_packet.hpp"
#include "tools/gdb/target_description.hpp"

#include <algorithm>
#include <cstdio>

namespace k60sim::tools {
namespace {

// Error replies: the protocol leaves the numbers to the server.
constexpr std::string_view malformed = "E01";    // arguments missing or not hex
// Sent when the number is valid hex but gdb_register() has no entry for it.
constexpr std::string_view no_register = "E02";  // no register of that number
constexpr std::string_view memory_error = "E03"; // outside the target's memories

// What one reply may carry at most, in bytes of memory (two hex digits each).
constexpr std::size_t packet_size = 0x4000;
// 0x4000 / 2 - 16 is 8176 bytes, or 16352 hex digits, which leaves 32 characters of the packet
// size for the framing.
constexpr std::size_t max_memory_reply = packet_size / 2 - 16;

// PacketSize is in hex and must agree with packet_size above. The qXfer entry makes gdb fetch
// target.xml, and swbreak+ announces the stop reason that stop_reply() uses.
constexpr std::string_view supported_features =
    "PacketSize=4000;qXfer:features:read+;swbreak+;vContSupported+";

// substr() clamps to the text's end, so a text shorter than the prefix compares unequal and does
// not throw.
bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// "addr,length" as the memory and breakpoint packets give it.
bool parse_pair(std::string_view text, std::uint32_t& first, std::uint32_t& second) {
    const auto comma = text.find(',');
    if (comma == std::string_view::npos) {
        return false;
    }
    const auto a = rsp::parse_number(text.substr(0, comma));
    const auto b = rsp::parse_number(text.substr(comma + 1));
    if (!a || !b) {
        return false;
    }
    // Written once both halves have parsed, so a failed call leaves the caller's values alone.
    // "20000000,10" gives 0x20000000 and 16.
    first = *a;
    second = *b;
    return true;
}

// The exit with the status in hex, two digits at least ("W00": exited
// normally); gdb takes more digits for a status beyond 255.
std::string exit_reply(std::int32_t status) {
    char reply[16];
    // At most 'W', eight digits and the terminator, ten characters in all. A status of 256 gives
    // "W100", and -1 gives "Wffffffff".
    std::snprintf(reply, sizeof reply, "W%02x", static_cast<std::uint32_t>(status));
    return reply;
}

} // namespace

// Both are kept as references and must outlive the session; the destructor still calls the target.
GdbSession::GdbSession(DebugTarget& target, RspConnection& connection)
    : target_(target), connection_(connection) {}

GdbSession::~GdbSession() {
    for (std::uint32_t address : breakpoints_) {
        target_.remove_breakpoint(address);
    }
}

// The outcome tells the caller whether to go on with the next packet. Handlers that return a
// string leave the sending to this switch; resume() sends for itself, so nothing may be sent after
// it.
GdbSession::Outcome GdbSession::handle(std::string_view packet) {
    // Must come first: packet[0] and substr(1) below need at least one character.
    if (packet.empty()) {
        connection_.send("");
        return Outcome::going_on;
    }
    const std::string_view args = packet.substr(1);
    switch (packet[0]) {
    // Gets no reply, because gdb expects a stop reply only for a target it has set running.
    case rsp::interrupt_byte:
        return Outcome::going_on; // the target is already stopped
    case '?':
        // Repeats the stored stop without touching the target.
        connection_.send(last_stop_);
        return Outcome::going_on;
    case 'g':
        connection_.send(read_registers());
        return Outcome::going_on;
    case 'G':
        connection_.send(write_registers(args));
        return Outcome::going_on;
    case 'p':
        connection_.send(read_register(args));
        return Outcome::going_on;
    case 'P':
        connection_.send(write_register(args));
        return Outcome::going_on;
    case 'm':
        connection_.send(read_memory(args));
        return Outcome::going_on;
    case 'M':
        connection_.send(write_memory(args, false));
        return Outcome::going_on;
    case 'X':
        connection_.send(write_memory(args, true));
        return Outcome::going_on;
    case 'Z':
    case 'z':
        connection_.send(breakpoint(args, packet[0] == 'Z'));
        return Outcome::going_on;
    case 'c':
    case 's':
        // Does not return until the target has stopped. Any text after the letter is the address
        // to go on from.
        resume(packet[0] == 's', args);
        return Outcome::going_on;
    case 'C':
    case 'S': {
        // The signal is not delivered anywhere: a bare core has no signals.
        const auto semicolon = args.find(';');
        // "C05;8000" gives signal "05" and address "8000". Without a semicolon the whole argument
        // is the signal and the target goes on from its current pc.
        const std::string_view signal = args.substr(0, semicolon);
        if (!rsp::parse_number(signal)) {
            connection_.send(malformed);
            return Outcome::going_on;
        }
        resume(packet[0] == 'S', semicolon == std::string_view::npos ? std::string_view{}
                                                                     : args.substr(semicolon + 1));
        return Outcome::going_on;
    }
    case 'H':
    case 'T':
        connection_.send("OK"); // one thread: any thread id names it
        return Outcome::going_on;
    case 'k':
        return Outcome::killed; // no reply, as the protocol has it
    case 'D':
        connection_.send("OK");
        return Outcome::detached;
    case 'q':
        connection_.send(query(packet));
        return Outcome::going_on;
    case 'v':
        if (packet == "vCont?") {
            connection_.send("vCont;c;C;s;S");
        } else if (starts_with(packet, "vCont;")) {
            // An empty result means that resume() has already answered; sending it would add a
            // second reply that gdb would take for the answer to its next packet.
            const std::string error = vcont(packet.substr(6));
            if (!error.empty()) {
                connection_.send(error);
            }
        } else if (starts_with(packet, "vKill")) {
            connection_.send("OK");
            return Outcome::killed;
        } else {
            // gdb relies on the empty reply to unknown 'v' packets, and tests for it with
            // vMustReplyEmpty.
            connection_.send("");
        }
        return Outcome::going_on;
    default:
        connection_.send(""); // not supported
        return Outcome::going_on;
    }
}

// Takes the packet with its leading 'q'. Requests that carry arguments are matched by prefix,
// since qSupported, for one, is followed by gdb's own feature list.
std::string GdbSession::query(std::string_view packet) {
    if (starts_with(packet, "qSupported")) {
        return std::string(supported_features);
    }
    if (starts_with(packet, "qXfer:features:read:")) {
        // 20 is the length of "qXfer:features:read:", so what remains starts with the annex name.
        return features(packet.substr(20));
    }
    if (packet == "qAttached") {
        // With this answer gdb detaches when it quits, where it would otherwise kill the target.
        return "1"; // the target existed before the debugger came
    }
    if (starts_with(packet, "qSymbol")) {
        return "OK"; // no symbols needed
    }
    if (starts_with(packet, "qRcmd,")) {
        return monitor(packet.substr(6));
    }
    return "";
}

std::string GdbSession::features(std::string_view args) {
    // "target.xml:offset,length"
    const auto colon = args.find(':');
    if (colon == std::string_view::npos) {
        return std::string(malformed);
    }
    if (args.substr(0, colon) != "target.xml") {
        return "E00"; // no such annex
    }
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    if (!parse_pair(args.substr(colon + 1), offset, length)) {
        return std::string(malformed);
    }
    const std::string_view document = target_description_xml();
    // Reading at or past the end is a normal finish, not an error. The test also keeps substr()
    // below from throwing.
    if (offset >= document.size()) {
        return "l";
    }
    const std::string_view chunk = document.substr(offset, length);
    // 'm' tells gdb to ask again from the next offset, 'l' that this was the last piece. For a
    // document of 1000 bytes read 0x200 at a time, offset 0 gives 'm' with 512 bytes and offset
    // 0x200 gives 'l' with 488.
    const bool last = offset + chunk.size() >= document.size();
    return (last ? "l" : "m") + std::string(chunk);
}

std::string GdbSession::read_registers() {
    std::string reply;
    for (unsigned number = 0; number < gdb_register_count; ++number) {
        // The order must be that of the target description, as the reply carries no register
        // numbers. The dereference holds because every number below gdb_register_count has a
        // register.
        reply += rsp::word_to_hex(target_.read_register(*gdb_register(number)));
    }
    return reply;
}

std::string GdbSession::write_registers(std::string_view data) {
    if (data.size() < gdb_register_count * 8) {
        return std::string(malformed);
    }
    // All values are decoded before the first write, so a bad digit anywhere leaves the registers
    // as they were.
    std::uint32_t values[gdb_register_count];
    for (unsigned number = 0; number < gdb_register_count; ++number) {
        const auto value = rsp::word_from_hex(data.substr(number * 8, 8));
        if (!value) {
            return std::string(malformed);
        }
        values[number] = *value;
    }
    // Only the registers whose value the packet changes are written, so that sp
    // and the banked stack pointer it stands for cannot undo each other. CONTROL
    // and xPSR first: they select the stack that sp names.
    std::uint32_t before[gdb_register_count];
    // The comparison needs the state from before the first write. If gdb changes just sp, the
    // packet still carries the old msp; writing that after sp would put the old stack pointer
    // back.
    for (unsigned number = 0; number < gdb_register_count; ++number) {
        before[number] = target_.read_register(*gdb_register(number));
    }
    // These two positions follow the table in gdb_register(): CONTROL is last and xPSR is number
    // 16. They must change along with it.
    constexpr unsigned control = gdb_register_count - 1;
    constexpr unsigned xpsr = 16;
    const auto write_if_changed = [&](unsigned number) {
        if (values[number] != before[number]) {
            target_.write_register(*gdb_register(number), values[number]);
        }
    };
    write_if_changed(control);
    write_if_changed(xpsr);
    for (unsigned number = 0; number < gdb_register_count; ++number) {
        if (number != control && number != xpsr) {
            write_if_changed(number);
        }
    }
    return "OK";
}

std::string GdbSession::read_register(std::string_view args) {
    // The number is hex: "p10" asks for register 16, xPSR.
    const auto number = rsp::parse_number(args);
    if (!number) {
        return std::string(malformed);
    }
    const auto reg = gdb_register(*number);
    if (!reg) {
        return std::string(no_register);
    }
    return rsp::word_to_hex(target_.read_register(*reg));
}

std::string GdbSession::write_register(std::string_view args) {
    const auto equals = args.find('=');
    if (equals == std::string_view::npos) {
        return std::string(malformed);
    }
    const auto number = rsp::parse_number(args.substr(0, equals));
    // The number is plain hex but the value is in target byte order: "Pf=00010008" sets register
    // 15, pc, to 0x08000100.
    const auto value = rsp::word_from_hex(args.substr(equals + 1));
    if (!number || !value) {
        return std::string(malformed);
    }
    const auto reg = gdb_register(*number);
    if (!reg) {
        return std::string(no_register);
    }
    target_.write_register(*reg, *value);
    return "OK";
}

std::string GdbSession::read_memory(std::string_view args) {
    std::uint32_t address = 0;
    std::uint32_t length = 0;
    if (!parse_pair(args, address, length)) {
        return std::string(malformed);
    }
    std::vector<std::uint8_t> bytes;
    // A longer request is cut short, not refused: 0x4000 bytes asked for yield 8176. The protocol
    // allows a short answer, and gdb asks for the rest.
    const std::size_t wanted = std::min<std::size_t>(length, max_memory_reply);
    if (!target_.read_memory(address, wanted, bytes)) {
        return std::string(memory_error);
    }
    return rsp::to_hex(bytes);
}

std::string GdbSession::write_memory(std::string_view args, bool binary) {
    const auto colon = args.find(':');
    std::uint32_t address = 0;
    std::uint32_t length = 0;
    if (colon == std::string_view::npos || !parse_pair(args.substr(0, colon), address, length)) {
        return std::string(malformed);
    }
    const std::string_view data = args.substr(colon + 1);
    std::vector<std::uint8_t> bytes;
    if (binary) {
        // The packet reader has already undone the binary escapes, so these are the bytes to
        // store.
        bytes.assign(data.begin(), data.end());
    } else {
        auto decoded = rsp::from_hex(data);
        if (!decoded) {
            return std::string(malformed);
        }
        bytes = std::move(*decoded);
    }
    // The announced length must match the data exactly, so an incomplete packet writes nothing.
    // "M20000000,4:01020304" passes with four bytes.
    if (bytes.size() != length) {
        return std::string(malformed);
    }
    if (bytes.empty()) {
        return "OK"; // the debugger probing for the packet
    }
    return target_.write_memory(address, bytes) ? "OK" : std::string(memory_error);
}

std::string GdbSession::breakpoint(std::string_view args, bool insert) {
    // "type,addr,kind": software (0) and hardware (1) breakpoints are the same
    // thing on a simulated core; watchpoints are not supported.
    const auto comma = args.find(',');
    if (comma == std::string_view::npos) {
        return std::string(malformed);
    }
    const std::string_view type = args.substr(0, comma);
    std::uint32_t address = 0;
    std::uint32_t kind = 0;
    if (!parse_pair(args.substr(comma + 1), address, kind)) {
        return std::string(malformed);
    }
    if (type != "0" && type != "1") {
        // The empty reply tells gdb that this type is not supported, which is different from an
        // error in setting it.
        return "";
    }
    if (insert) {
        // gdb may send the same request twice. The set lets only the first one reach the target,
        // and removing an address that is not in it still answers OK.
        if (breakpoints_.insert(address).second) {
            target_.insert_breakpoint(address);
        }
    } else if (breakpoints_.erase(address) != 0) {
        target_.remove_breakpoint(address);
    }
    return "OK";
}

std::string GdbSession::monitor(std::string_view hex_command) {
    const auto bytes = rsp::from_hex(hex_command);
    if (!bytes) {
        return std::string(malformed);
    }
    const std::string command(bytes->begin(), bytes->end());
    if (command == "reset" || command == "reset halt" || command == "reset init") {
        target_.reset();
        // Replaces the stop from before the reset, so that a later '?' does not report a fault or
        // exit that no longer applies.
        last_stop_ = "S05";
        // Console text goes out as an 'O' packet ahead of the returned "OK", which ends the
        // command for gdb.
        connection_.send("O" + rsp::to_hex(std::string_view("k60sim: chip reset\n")));
        return "OK";
    }
    // An answer in words, not an error reply: gdb would show that as a
    // protocol error, hiding the text.
    const std::string known = "k60sim: monitor commands: reset (also \"reset halt\", \"reset "
                              "init\"): reset the chip and core, as the reset pin would\n";
    if (command == "help") {
        connection_.send("O" + rsp::to_hex(known));
    } else {
        connection_.send(
            "O" + rsp::to_hex("k60sim: unknown monitor command \"" + command + "\"\n" + known));
    }
    return "OK";
}

// Runs or steps the target and sends the stop reply itself. An address that does not parse is
// answered with an error before anything has run.
void GdbSession::resume(bool step, std::string_view address) {
    if (!address.empty()) {
        const auto pc = rsp::parse_number(address);
        if (!pc) {
            connection_.send(malformed);
            return;
        }
        target_.write_register(CoreRegister::pc, *pc);
    }
    // While the target runs, it polls the connection through this callback, which turns true on
    // Ctrl-C and also when the debugger hangs up. A single step is not polled.
    const TargetStop stop =
        step ? target_.step()
             : target_.resume([this] { return connection_.interrupt_requested(); });
    // After a hang-up nobody is left to read a reply.
    if (connection_.closed()) {
        return;
    }
    // stop_reply() may send a message of its own, and gdb takes console output only until the stop
    // reply arrives, so it has to run before the send.
    const std::string reply = stop_reply(stop);
    connection_.send(reply);
}

// Returns an error text, or nothing once resume() has answered.
std::string GdbSession::vcont(std::string_view actions) {
    // One thread: the first action decides ("s:1;c" steps it).
    const std::string_view action = actions.substr(0, actions.find_first_of(";:"));
    // A signal action is the letter and two digits, as in "C05". The signal is dropped, as for the
    // 'C' and 'S' packets.
    if (action == "c" || (action.size() == 3 && action[0] == 'C')) {
        resume(false, {});
        return {};
    }
    if (action == "s" || (action.size() == 3 && action[0] == 'S')) {
        resume(true, {});
        return {};
    }
    return std::string(malformed);
}

// Besides building the reply, this stores it for '?' and sends the stop's message, if there is
// one, to gdb's console.
std::string GdbSession::stop_reply(const TargetStop& stop) {
    // Signal numbers as GDB knows them: TRAP 5, INT 2, ABRT 6, SEGV 11.
    switch (stop.kind) {
    case TargetStop::Kind::stepped:
        last_stop_ = "T05";
        break;
    case TargetStop::Kind::breakpoint:
        // The swbreak field marks the stop as a breakpoint hit, where a finished step reports a
        // bare signal 5.
        last_stop_ = "T05swbreak:;";
        break;
    case TargetStop::Kind::interrupted:
        last_stop_ = "T02";
        break;
    case TargetStop::Kind::diagnosis:
        last_stop_ = "T06";
        break;
    case TargetStop::Kind::fault:
        // The signal number is in hex: 0b is 11.
        last_stop_ = "T0b";
        break;
    case TargetStop::Kind::exited:
        last_stop_ = exit_reply(stop.exit_status);
        break;
    }
    if (!stop.message.empty()) {
        connection_.send("O" + rsp::to_hex("k60sim: " + stop.message + "\n"));
    }
    return last_stop_;
}

} // namespace k60sim::tools
