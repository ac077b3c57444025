/*
 * Drives a simulated chip for the firmware tests: loads an image, runs its code and patches
 * functions by writing Thumb machine code into simulated memory. The encoders at the top produce
 * halfwords, which write_halfwords stores low byte first. Stubs just below recorder_flash start a
 * function and give it a place to return to, while recorders sit from recorder_flash upward and
 * keep their data in RAM. Each recorder's count and records live in the simulated memory, where
 * the generated code writes them and CallRecorder reads them back. Patches change the loaded
 * image, so they must be in place before the code under test runs.
 */
#include "target.hpp"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace firmware_test {

namespace {

// Each recorder is 16 halfwords, 0x20 bytes, so it fits its 0x40-byte slot. Check this again when
// adding instructions.
constexpr std::uint32_t recorder_code_size = 0x40;
// One 16-byte row for the count plus 63 rows of r0-r3 make 64 * 16 = 0x400 bytes, so this size and
// CallRecorder::capacity must change together.
constexpr std::uint32_t recorder_record_size = 0x400;
constexpr unsigned max_recorders = 8;

// The 16-bit immediate is scattered over both halfwords: this one takes bits 15-12 in its low four
// bits and bit 11 at bit 10. The low half takes bits 10-8 and 7-0.
std::uint16_t thumb_mov_immediate16(std::uint16_t first_halfword, std::uint16_t imm) {
    return static_cast<std::uint16_t>(first_halfword | (((imm >> 11) & 1u) << 10) |
                                      ((imm >> 12) & 0xFu));
}

std::uint16_t thumb_mov_immediate16_low(unsigned rd, std::uint16_t imm) {
    return static_cast<std::uint16_t>((((imm >> 8) & 7u) << 12) | (rd << 8) | (imm & 0xFFu));
}

// MOVW/MOVT rd, #imm16 (encodings T3 and T1).
std::vector<std::uint16_t> load_address(unsigned rd, std::uint32_t address) {
    // With rd = 4 and 0x2000C000 the result is F24C 0400 F2C2 0400. MOVW clears the upper half of
    // the register, so it has to come before MOVT.
    const auto low = static_cast<std::uint16_t>(address & 0xFFFF);
    const auto high = static_cast<std::uint16_t>(address >> 16);
    return {thumb_mov_immediate16(0xF240, low), thumb_mov_immediate16_low(rd, low),
            thumb_mov_immediate16(0xF2C0, high), thumb_mov_immediate16_low(rd, high)};
}

// B.W (encoding T4), or BL with `link`, from `from` to `to`, both in program flash.
std::vector<std::uint16_t> branch(std::uint32_t from, std::uint32_t to, bool link = false) {
    // The offset counts from the Thumb PC, four bytes past the branch. A backward branch wraps to
    // a large unsigned value whose upper bits serve as the sign. From 0x1000 to 0x7F000 the offset
    // is 0x7DFFC and the halfwords are F07D BFFE.
    const std::uint32_t offset = to - (from + 4);
    const std::uint32_t s = (offset >> 24) & 1;
    const std::uint32_t i1 = (offset >> 23) & 1;
    const std::uint32_t i2 = (offset >> 22) & 1;
    // T4 stores bits 23 and 22 inverted and combined with the sign, so a short forward branch has
    // both j bits set.
    const std::uint32_t j1 = (~i1 ^ s) & 1;
    const std::uint32_t j2 = (~i2 ^ s) & 1;
    return {static_cast<std::uint16_t>(0xF000 | (s << 10) | ((offset >> 12) & 0x3FF)),
            static_cast<std::uint16_t>((link ? 0xD000 : 0x9000) | (j1 << 13) | (j2 << 11) |
                                       ((offset >> 1) & 0x7FF))};
}

std::vector<std::uint8_t> little_endian(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

} // namespace

const char* image_path(Configuration configuration) {
    // The environment may name another build of the image (a locally changed copy).
    const bool flash = configuration == Configuration::flash;
    // A variable that is set but empty still counts and yields an empty path.
    if (const char* path = std::getenv(flash ? "ORVANE_FLASH_ELF" : "ORVANE_RAM_ELF")) {
        return path;
    }
    return flash ? ORVANE_FLASH_ELF : ORVANE_RAM_ELF;
}

// Keeps a plain pointer to the machine, so the Target that owns it must outlive the recorder and
// stay where it is. Constructing one also resets the count.
CallRecorder::CallRecorder(k60sim::Machine& machine, std::uint32_t records)
    : machine_(&machine), records_(records) {
    forget();
}

std::vector<CallRecorder::Arguments> CallRecorder::calls() const {
    const std::uint32_t count = machine_->read_word(records_);
    // Checked before the vector is sized, because records beyond the capacity lie outside this
    // recorder's area.
    if (count > capacity) {
        throw std::runtime_error("a recorded function was called " + std::to_string(count) +
                                 " times, more than the recorder holds");
    }
    std::vector<Arguments> calls(count);
    for (std::uint32_t call = 0; call < count; ++call) {
        for (std::uint32_t reg = 0; reg < 4; ++reg) {
            // Row 0 holds the count, so the first call's r0 is at records_ + 16 and the second
            // call's at records_ + 32.
            calls[call][reg] = machine_->read_word(records_ + 16 * (call + 1) + 4 * reg);
        }
    }
    return calls;
}

// Only the count is cleared. Old rows stay in memory, but calls() reads no further than the count
// and later calls overwrite them.
void CallRecorder::forget() {
    machine_->write_memory(records_, little_endian(0));
}

Target::Target(Configuration configuration, const k60sim::ChipSettings& settings)
    : machine(settings) {
    machine.record_register_accesses(true);
    machine.load(image_path(configuration));
}

std::uint32_t Target::symbol_value(std::string_view symbol) const {
    const std::optional<std::uint32_t> value = machine.symbol(symbol);
    if (!value) {
        throw std::runtime_error("the image has no symbol " + std::string(symbol));
    }
    return *value;
}

std::uint32_t Target::address_of(std::string_view symbol) const {
    // Function symbols carry the Thumb bit, so 0x411 becomes 0x410, the address where the code
    // really starts. Any odd value is rounded down, so use symbol_value where bit 0 matters.
    return symbol_value(symbol) & ~1u;
}

std::string Target::diagnoses() const {
    std::string text;
    for (const std::string& line : machine.diagnostics()) {
        text += line + "\n";
    }
    return text;
}

std::uint32_t Target::word_at_symbol(std::string_view symbol) const {
    return machine.read_word(address_of(symbol));
}

void Target::boot() {
    const k60sim::RunResult result = machine.run_until_idle();
    if (result.reason != k60sim::StopReason::idle) {
        throw std::runtime_error("the boot did not reach an idle loop: " + result.message + "\n" +
                                 diagnoses());
    }
}

void Target::wait(k60sim::Picoseconds duration) {
    // The PC is not put back afterwards: the core stays in __done until something sets it again.
    machine.set_core_register(k60sim::CoreRegister::pc, address_of("__done") | 1);
    const k60sim::RunResult result = machine.run_for(duration);
    if (result.reason != k60sim::StopReason::time_limit &&
        result.reason != k60sim::StopReason::idle) {
        throw std::runtime_error("waiting in __done stopped early: " + result.message);
    }
}

void Target::bring_up() {
    // The watchdog goes first, so that it is not left running during the other two.
    machine.call("wdog_disable");
    machine.call("common_startup");
    machine.call("sysinit");
}

std::string Target::console() const {
    const std::vector<std::uint8_t> bytes = machine.console();
    return {bytes.begin(), bytes.end()};
}

// Returns `at`, so the result can be passed straight on as a pointer argument. A second string at
// the same address overwrites the first.
std::uint32_t Target::place_string(std::string_view text, std::uint32_t at) {
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    machine.write_memory(at, bytes);
    return at;
}

std::string Target::string_at(std::uint32_t address) const {
    std::string text;
    // The longest accepted string is 255 characters plus its NUL.
    for (const std::uint8_t byte : machine.read_memory(address, 256)) {
        if (byte == 0) {
            return text;
        }
        text += static_cast<char>(byte);
    }
    throw std::runtime_error("no NUL within 256 bytes of a string");
}

void Target::write_halfwords(std::uint32_t address, const std::vector<std::uint16_t>& code) {
    std::vector<std::uint8_t> bytes;
    for (const std::uint16_t halfword : code) {
        bytes.push_back(static_cast<std::uint8_t>(halfword));
        bytes.push_back(static_cast<std::uint8_t>(halfword >> 8));
    }
    machine.write_memory(address, bytes);
}

void Target::call_and_idle(std::string_view function) {
    // The stub takes six bytes from 0x7EFF0, which ends below the first recorder at 0x7F000.
    constexpr std::uint32_t stub = recorder_flash - 0x10;
    // BL leaves the address of the following `b .` in lr, so a normal return lands in that loop.
    std::vector<std::uint16_t> code = branch(stub, address_of(function), true);
    code.push_back(0xE7FE); // b .
    write_halfwords(stub, code);
    machine.set_core_register(k60sim::CoreRegister::pc, stub | 1);
    const k60sim::RunResult result = machine.run_until_idle();
    // A function called before wdog_disable leaves the watchdog running: the
    // stub's loop then waits for its timeout, after the run's limit.
    const bool waits_for_watchdog = result.reason == k60sim::StopReason::time_limit &&
                                    result.message.find("watchdog") != std::string::npos;
    // Being idle is not enough, since the function could be looping inside itself. Only a PC at
    // stub + 4 = 0x7EFF4 shows that it returned.
    if ((result.reason != k60sim::StopReason::idle && !waits_for_watchdog) ||
        (machine.core_register(k60sim::CoreRegister::pc) & ~1u) != stub + 4) {
        throw std::runtime_error("the call of " + std::string(function) +
                                 " did not come back to its stub: " + result.message);
    }
}

std::vector<Target::Step> Target::step_through(std::uint32_t entry,
                                               const std::array<std::uint32_t, 4>& args) {
    using k60sim::CoreRegister;
    // Twelve bytes from 0x7EFD0, clear of call_and_idle's stub at 0x7EFF0.
    constexpr std::uint32_t stub = recorder_flash - 0x30;
    // A register call reaches RAM, which is too far from flash for BL. r12 carries no argument, so
    // r0-r3 arrive intact, and BLX needs bit 0 set to stay in Thumb state.
    std::vector<std::uint16_t> code = load_address(12, entry | 1);
    code.insert(code.end(), {0x47E0,   // blx r12
                             0xE7FE}); // b .
    write_halfwords(stub, code);
    // Address of the final `b .`: six halfwords give stub + 10. Arriving there means the function
    // has returned.
    const std::uint32_t back = stub + 2 * static_cast<std::uint32_t>(code.size()) - 2;
    for (unsigned reg = 0; reg < 4; ++reg) {
        machine.set_core_register(static_cast<CoreRegister>(reg), args[reg]);
    }
    machine.set_core_register(CoreRegister::pc, stub | 1);

    std::vector<Step> steps;
    std::uint64_t executed = machine.instructions();
    for (;;) {
        const std::uint32_t pc = machine.core_register(CoreRegister::pc) & ~1u;
        if (pc == back) {
            return steps;
        }
        // Taken before the step, so this instruction's own accesses start at this index in the
        // log.
        const std::size_t accesses = machine.register_accesses().size();
        const k60sim::RunResult result = machine.step();
        // A single step normally ends with time_limit; any other reason is an error here.
        if (result.reason != k60sim::StopReason::time_limit) {
            throw std::runtime_error("stepping stopped: " + result.message);
        }
        const std::uint64_t now_executed = machine.instructions();
        if (now_executed != executed + 1) {
            throw std::runtime_error("a step did not run exactly one instruction");
        }
        // The list begins with the stub's own three instructions (MOVW, MOVT, BLX), before the
        // first one at `entry`.
        steps.push_back({pc, accesses});
        executed = now_executed;
        if (steps.size() > 100000) {
            throw std::runtime_error("the stepped function does not return");
        }
    }
}

// Overwrites the function's first instruction. r0 is left alone, so a caller that uses the result
// sees its own first argument.
void Target::return_at_once(std::string_view function) {
    write_halfwords(address_of(function), {0x4770}); // bx lr
}

void Target::return_at_once(std::string_view function, std::uint8_t result) {
    // MOVS holds an 8-bit immediate in its low byte, hence the uint8_t parameter: a result of 5
    // gives 0x2005.
    write_halfwords(address_of(function), {static_cast<std::uint16_t>(0x2000 | result), // movs r0
                                           0x4770});                                    // bx lr
}

CallRecorder Target::record_calls_of(std::string_view function) {
    if (recorders_ == max_recorders) {
        throw std::runtime_error("too many recorders on one target");
    }
    const std::uint32_t code = recorder_flash + recorder_code_size * recorders_;
    const std::uint32_t records = recorder_ram + recorder_record_size * recorders_;
    ++recorders_;
    // push {r4, lr}; r4 = records; r12 = ++count; store r0-r3 at records + 16 * count;
    // pop {r4, pc}.
    std::vector<std::uint16_t> recorder = {0xB510};
    // r4 must be saved for the caller, so the recorder pushes it before loading the address here.
    const std::vector<std::uint16_t> address = load_address(4, records);
    recorder.insert(recorder.end(), address.begin(), address.end());
    // r12 may be changed freely by a called function. The first call makes the count 1 and stores
    // at records + 16. r0-r3 are never altered, so the caller gets its first argument back in r0.
    recorder.insert(recorder.end(), {0xF8D4, 0xC000, // ldr.w r12, [r4]
                                     0xF10C, 0x0C01, // add.w r12, r12, #1
                                     0xF8C4, 0xC000, // str.w r12, [r4]
                                     0xEB04, 0x140C, // add.w r4, r4, r12, lsl #4
                                     0xE884, 0x000F, // stmia.w r4, {r0-r3}
                                     0xBD10});       // pop {r4, pc}
    write_halfwords(code, recorder);
    const std::uint32_t entry = address_of(function);
    // The patch is a B.W, which reaches about 16 MB either way: enough within flash, but not from
    // RAM at 0x20000000.
    if (entry >= 0x00080000) {
        throw std::runtime_error(std::string(function) + " is not in program flash");
    }
    // A plain branch keeps lr, so the recorder's final pop returns directly to the function's
    // caller and the original body never runs.
    write_halfwords(entry, branch(entry, code));
    return CallRecorder(machine, records);
}

std::vector<k60sim::RegisterAccess> Target::accesses_since(std::size_t from) const {
    const std::vector<k60sim::RegisterAccess>& log = machine.register_accesses();
    // An index past the end, such as a mark taken before the log was cleared, is clamped and gives
    // an empty result.
    return {log.begin() + static_cast<std::ptrdiff_t>(std::min(from, log.size())), log.end()};
}

} // namespace firmware_test
