/*
 * Answers the semihosting requests of the simulated firmware. call() is the way in: it finds the
 * operation's row in the table, reads the parameter block the row asks for, resolves the handle if
 * the row works on one, and only then runs the row's handler, whose return value becomes the
 * outcome's result. A handler that ends the run says so in the Outcome it reaches through Call,
 * not by its result. Failures leave their number in errno_, which SYS_ERRNO reads back later.
 * Guest memory is reached through read_bytes() and write_bytes(), which check the range before
 * they touch the core.
 */
#include "core/semihosting.hpp"

#include "core/memory_map.hpp"
#include "k60sim/shown_value.hpp"
#include "text/hex_text.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <iterator>

namespace k60sim::core {

namespace {

constexpr std::uint32_t failure = semihosting_failure;

// The one reason end_with_exit() takes as a normal end of the firmware; with any other the outcome
// is "stopped".
constexpr std::uint32_t adp_stopped_application_exit = 0x20026;

// The reason codes of SYS_EXIT by name (ADP_Stopped_...).
const char* reason_name(std::uint32_t reason) {
    switch (reason) {
    case 0x20000:
        return "BranchThroughZero";
    case 0x20001:
        return "UndefinedInstr";
    case 0x20002:
        return "SoftwareInterrupt";
    case 0x20003:
        return "PrefetchAbort";
    case 0x20004:
        return "DataAbort";
    case 0x20005:
        return "AddressException";
    case 0x20006:
        return "IRQ";
    case 0x20007:
        return "FIQ";
    case 0x20020:
        return "BreakPoint";
    case 0x20021:
        return "WatchPoint";
    case 0x20022:
        return "StepComplete";
    case 0x20023:
        return "RunTimeErrorUnknown";
    case 0x20024:
        return "InternalError";
    case 0x20025:
        return "UserInterruption";
    case 0x20026:
        return "ApplicationExit";
    case 0x20027:
        return "StackOverflow";
    case 0x20028:
        return "DivisionByZero";
    case 0x20029:
        return "OSSpecific";
    // Null makes end_with_exit() print the bare number as an unknown reason.
    default:
        return nullptr;
    }
}

// The host's open flags for SYS_OPEN's modes 0-11: r, rb, r+, r+b, w, wb, w+,
// w+b, a, ab, a+, a+b (b changes nothing on the host).
int open_flags(std::uint32_t mode) {
    // Halving drops the b: mode 5 (wb) gives 2, the same flags as mode 4 (w). The default stands
    // for modes 10 and 11 only, because open() refuses larger ones first.
    switch (mode / 2) {
    case 0:
        return O_RDONLY;
    case 1:
        return O_RDWR;
    case 2:
        return O_WRONLY | O_CREAT | O_TRUNC;
    case 3:
        return O_RDWR | O_CREAT | O_TRUNC;
    case 4:
        return O_WRONLY | O_CREAT | O_APPEND;
    default:
        return O_RDWR | O_CREAT | O_APPEND;
    }
}

// The longest name SYS_OPEN takes.
constexpr std::uint32_t max_name = 4096;

} // namespace

// Block words, where an operation has a block: SYS_OPEN name address, mode,
// name length; SYS_WRITE and SYS_READ handle, buffer, length; SYS_SEEK handle,
// position; SYS_GET_CMDLINE buffer, size; SYS_HEAPINFO the block's address.
const Semihosting::Operation Semihosting::operations[] = {
    {0x01, "SYS_OPEN", 3, false, &Semihosting::open},
    {0x02, "SYS_CLOSE", 1, true, &Semihosting::close},
    {0x03, "SYS_WRITEC", 0, false, &Semihosting::write_char},
    {0x04, "SYS_WRITE0", 0, false, &Semihosting::write_string},
    {0x05, "SYS_WRITE", 3, true, &Semihosting::write},
    {0x06, "SYS_READ", 3, true, &Semihosting::read},
    {0x07, "SYS_READC", 0, false, &Semihosting::read_char},
    {0x08, "SYS_ISERROR", 1, false, &Semihosting::is_error},
    {0x09, "SYS_ISTTY", 1, true, &Semihosting::is_tty},
    {0x0A, "SYS_SEEK", 2, true, &Semihosting::seek},
    {0x0C, "SYS_FLEN", 1, true, &Semihosting::file_length},
    {0x0D, "SYS_TMPNAM", 0, false, nullptr},
    {0x0E, "SYS_REMOVE", 0, false, nullptr},
    {0x0F, "SYS_RENAME", 0, false, nullptr},
    {0x10, "SYS_CLOCK", 0, false, &Semihosting::clock},
    {0x11, "SYS_TIME", 0, false, &Semihosting::time},
    {0x12, "SYS_SYSTEM", 0, false, nullptr},
    {0x13, "SYS_ERRNO", 0, false, &Semihosting::error_number},
    {0x15, "SYS_GET_CMDLINE", 2, false, &Semihosting::command_line},
    {0x16, "SYS_HEAPINFO", 1, false, &Semihosting::heap_info},
    {0x18, "SYS_EXIT", 0, false, &Semihosting::exit},
    {0x20, "SYS_EXIT_EXTENDED", 0, false, &Semihosting::exit_extended},
    {0x30, "SYS_ELAPSED", 0, false, nullptr},
    {0x31, "SYS_TICKFREQ", 0, false, nullptr},
};

// Null for a number without a row, such as 0x14. A row whose handler is null is still found, so
// that unsupported() can name the operation in its note.
const Semihosting::Operation* Semihosting::find_operation(std::uint32_t number) {
    const auto row = std::find_if(std::begin(operations), std::end(operations),
                                  [number](const Operation& o) { return o.number == number; });
    return row == std::end(operations) ? nullptr : row;
}

Semihosting::Semihosting(Cpu& cpu, std::function<void(const std::string&)> note)
    : cpu_(cpu), note_(std::move(note)) {
    // Taken from the member: the parameter has been moved from by now.
    write_budget_.note = note_;
}

Semihosting::~Semihosting() = default;

Semihosting::Outcome Semihosting::call(std::uint32_t operation, std::uint32_t parameter,
                                       Picoseconds now) {
    Outcome outcome;
    const Operation* row = find_operation(operation);
    // No row and a row without a handler fail alike, before guest memory is read.
    if (row == nullptr || row->handler == nullptr) {
        outcome.result = unsupported(operation, row);
        return outcome;
    }
    Call call{parameter, {}, nullptr, now, &outcome};
    // As long as the row asks for; the words of call.block beyond it stay zero. A row with 0 words
    // skips the read, and its handler uses r1 itself, as call.parameter.
    const std::span<std::uint32_t> block(call.block.data(), row->block_words);
    if (!block.empty() && !read_block(row->name, parameter, block)) {
        outcome.result = failure;
        return outcome;
    }
    // The handle is the first word of the block, so a row marked on_handle needs a block of at
    // least one word. Its handler can then use call.handle without a null check; for other rows it
    // stays null.
    if (row->on_handle) {
        call.handle = handles_.find(call.block[0]);
        if (call.handle == nullptr) {
            outcome.result = fail(EBADF);
            return outcome;
        }
    }
    outcome.result = (this->*row->handler)(call);
    return outcome;
}

// Lets a handler record the error and return -1 in one step. The number stays until the next
// failure: a success does not clear it.
std::uint32_t Semihosting::fail(int error) {
    errno_ = error;
    return failure;
}

// Unlike fail(), this keeps the handle's own result beside an error, since the result of a write
// is a count of bytes and not -1.
std::uint32_t Semihosting::answer(Reply reply) {
    if (reply.error != 0) {
        errno_ = reply.error;
    }
    return reply.result;
}

bool Semihosting::read_block(const char* operation, std::uint32_t address,
                             std::span<std::uint32_t> words) {
    if (read_words(address, words)) {
        return true;
    }
    // Alignment is named first: an address that is both misaligned and outside memory is reported
    // as not word aligned.
    note_(std::string("semihosting: ") + operation + "'s parameter block at " + hex32(address) +
          " is not " + (address % 4 != 0 ? "word aligned" : "in flash or SRAM") +
          ": r0 = -1 (EFAULT)");
    errno_ = EFAULT;
    return false;
}

std::uint32_t Semihosting::open(Call& call) {
    const auto refuse = [&](const std::string& why, int error) {
        note_("semihosting: SYS_OPEN refused: " + why + ": r0 = -1");
        return fail(error);
    };
    const std::uint32_t address = call.block[0];
    const std::uint32_t mode = call.block[1];
    const std::uint32_t length = call.block[2];
    // The length is the guest's, so it is bounded before a buffer of that size is made.
    if (length > max_name) {
        return refuse("a name of " + std::to_string(length) + " bytes (at most " +
                          std::to_string(max_name) + ")",
                      ENAMETOOLONG);
    }
    if (mode > 11) {
        return refuse("mode " + std::to_string(mode) + " (0 to 11)", EINVAL);
    }
    std::vector<std::uint8_t> bytes(length);
    if (!read_bytes(address, bytes)) {
        return refuse("its name at " + hex32(address) + " (" + std::to_string(length) +
                          " bytes) is not in flash or SRAM",
                      EFAULT);
    }
    // Checked before any file is opened: otherwise a w mode could create or empty a host file for
    // which no handle is left. The note is given once, the failure each time.
    if (handles_.full()) {
        if (!handles_noted_) {
            handles_noted_ = true;
            note_("semihosting: " + std::to_string(max_handles) +
                  " handles open, the most there can be: SYS_OPEN fails (EMFILE) until one is "
                  "closed");
        }
        return fail(EMFILE);
    }
    const std::string name(bytes.begin(), bytes.end());
    std::unique_ptr<Handle> opened;
    // The console's special name picks its stream by mode: 0 to 3 (r, r+) the input, 4 to 7 (w,
    // w+) standard output, 8 to 11 (a, a+) standard error.
    if (name == ":tt") {
        opened = mode < 4   ? console_input(*this)
                 : mode < 8 ? console_output(*this, HostStream::standard_output)
                            : console_output(*this, HostStream::standard_error);
    } else if (name == ":semihosting-features") {
        // The features can be opened in the r and r+ modes only; w and a modes fail without a
        // note.
        if (mode >= 4) {
            return fail(EACCES);
        }
        opened = features_file();
    } else {
        const HostDirectory::Opened file = directory_.open(name, open_flags(mode));
        if (file.fd < 0) {
            note_("semihosting: SYS_OPEN of '" + shown_path(name) + "' refused: " + file.refusal);
            return fail(file.error);
        }
        // The one write budget is handed to each host file opened here, so they share it.
        opened = host_file(file.fd, write_budget_);
    }
    return handles_.add(std::move(opened));
}

std::uint32_t Semihosting::close(Call& call) {
    // call() has already found this handle, so an unknown one never gets here.
    handles_.close(call.block[0]);
    return 0;
}

// r1 is the address of the character, not the character itself.
std::uint32_t Semihosting::write_char(Call& call) {
    std::array<std::uint8_t, 1> byte{};
    if (!read_bytes(call.parameter, byte)) {
        return fail(EFAULT);
    }
    put(HostStream::standard_output, byte);
    return 0;
}

std::uint32_t Semihosting::write_string(Call& call) {
    // Up to the NUL, or the end of the memory the string lies in.
    std::array<std::uint8_t, 1> byte{};
    std::vector<std::uint8_t> text;
    // Read byte by byte because the length is not known: a larger read could fail at the end of
    // memory although the NUL comes before it. If the first byte cannot be read, the text is empty
    // and put() does nothing.
    for (std::uint32_t at = call.parameter; read_bytes(at, byte) && byte[0] != 0; ++at) {
        text.push_back(byte[0]);
    }
    put(HostStream::standard_output, text);
    return 0;
}

// The result: the bytes not written.
std::uint32_t Semihosting::write(Call& call) {
    const std::uint32_t buffer = call.block[1];
    const std::uint32_t length = call.block[2];
    // Checked before the buffer is made: the length is the guest's.
    if (!readable(buffer, length)) {
        // Nothing was written, so the whole length is the answer. A length of 0 does not come
        // here, whatever the address.
        errno_ = EFAULT;
        return length;
    }
    std::vector<std::uint8_t> bytes(length);
    read_bytes(buffer, bytes);
    return answer(call.handle->write(bytes));
}

// The result: the bytes not read (all of them at the end of the file).
std::uint32_t Semihosting::read(Call& call) {
    const std::uint32_t buffer = call.block[1];
    const std::uint32_t length = call.block[2];
    // Checked before the handle is read: input taken for a buffer that cannot hold it would be
    // lost. Only SRAM will do here, while write() also takes its bytes from flash.
    if (length != 0 && !sram.holds(buffer, length)) {
        return fail(EFAULT);
    }
    std::vector<std::uint8_t> bytes(length);
    const Handle::Read got = call.handle->read(bytes);
    if (got.error != 0) {
        return fail(got.error);
    }
    write_bytes(buffer, std::span<const std::uint8_t>(bytes.data(), got.count));
    // With 80 bytes asked for and 30 got the result is 50; at the end of the file it is 80.
    return static_cast<std::uint32_t>(bytes.size() - got.count);
}

// A byte of the input, or -1 at its end.
std::uint32_t Semihosting::read_char(Call&) {
    std::array<std::uint8_t, 1> byte{};
    // 0 is a valid byte, so the end is told by the count and not by the byte.
    return take_input(byte) == 1 ? byte[0] : failure;
}

std::uint32_t Semihosting::is_error(Call& call) {
    // The sign bit decides: 0xFFFFFFFF gives 1, 0x7FFFFFFF gives 0.
    return static_cast<std::int32_t>(call.block[0]) < 0 ? 1 : 0;
}

std::uint32_t Semihosting::is_tty(Call& call) {
    return call.handle->is_tty() ? 1 : 0;
}

std::uint32_t Semihosting::seek(Call& call) {
    return answer(call.handle->seek(call.block[1]));
}

std::uint32_t Semihosting::file_length(Call& call) {
    return answer(call.handle->length());
}

// Centiseconds of simulated time since power-on.
std::uint32_t Semihosting::clock(Call& call) {
    // A centisecond is 10^10 picoseconds: 2.5 s of simulated time gives 250.
    return static_cast<std::uint32_t>(call.now / (picoseconds_per_second / 100));
}

// The host's calendar: the one value of a run that is not deterministic.
std::uint32_t Semihosting::time(Call&) {
    return static_cast<std::uint32_t>(std::time(nullptr));
}

std::uint32_t Semihosting::error_number(Call&) {
    // The numbers are those of the host's errno constants.
    return static_cast<std::uint32_t>(errno_);
}

// On return the block's second word holds the length of the text, which is
// followed by a NUL.
std::uint32_t Semihosting::command_line(Call& call) {
    // The NUL needs room too: a text of 5 characters takes a buffer of 6 bytes.
    if (command_line_.size() + 1 > call.block[1]) {
        return fail(E2BIG);
    }
    std::vector<std::uint8_t> text(command_line_.begin(), command_line_.end());
    text.push_back(0);
    const auto length = static_cast<std::uint32_t>(command_line_.size());
    // Little-endian, as the guest reads it, and without the NUL.
    const std::array<std::uint8_t, 4> length_bytes{
        static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
        static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
    // The text goes to the buffer named by the block's first word, the length over its second word
    // (r1 + 4), and only once the text is written.
    if (!write_bytes(call.block[0], text) || !write_bytes(call.parameter + 4, length_bytes)) {
        return fail(EFAULT);
    }
    return 0;
}

// r1: the address of a word that holds the block's address. The block's four
// words (heap base and limit, stack base and limit) are zeros: the image's own
// start-up decides where its heap and stack are.
std::uint32_t Semihosting::heap_info(Call& call) {
    const std::array<std::uint8_t, 16> zeros{};
    if (!write_bytes(call.block[0], zeros)) {
        return fail(EFAULT);
    }
    return 0;
}

// Here r1 is the reason itself, not the address of a block.
std::uint32_t Semihosting::exit(Call& call) {
    end_with_exit(*call.outcome, call.parameter, std::nullopt);
    return 0;
}

// r1: a block of the reason and the subcode.
std::uint32_t Semihosting::exit_extended(Call& call) {
    std::array<std::uint32_t, 2> block{};
    if (!read_words(call.parameter, block)) {
        // The firmware meant to stop: going on would run what follows its exit.
        call.outcome->end = Outcome::End::stopped;
        call.outcome->message = "semihosting: SYS_EXIT_EXTENDED's block at " +
                                hex32(call.parameter) +
                                " is not in flash or SRAM: the firmware stopped, its exit status "
                                "unknown";
        return 0;
    }
    end_with_exit(*call.outcome, block[0], block[1]);
    return 0;
}

// A missing subcode means the plain SYS_EXIT. It gives status 0 on an application exit and is left
// out of the message otherwise.
void Semihosting::end_with_exit(Outcome& outcome, std::uint32_t reason,
                                std::optional<std::uint32_t> subcode) const {
    if (reason == adp_stopped_application_exit) {
        // SYS_EXIT carries no status: an application exit is a success.
        outcome.end = Outcome::End::exited;
        // Signed, so that a subcode of 0xFFFFFFFF becomes status -1.
        outcome.status = static_cast<std::int32_t>(subcode.value_or(0));
        outcome.message = "the firmware exited with status " + std::to_string(outcome.status);
        return;
    }
    const char* name = reason_name(reason);
    outcome.end = Outcome::End::stopped;
    outcome.message = std::string("semihosting: the firmware stopped with ") +
                      (name ? std::string("ADP_Stopped_") + name + " (" + hex32(reason) + ")"
                            : "the unknown reason " + hex32(reason)) +
                      (subcode ? ", subcode " + std::to_string(*subcode) : "");
}

std::uint32_t Semihosting::unsupported(std::uint32_t operation, const Operation* row) {
    // insert() succeeds only for a number not seen before: firmware that repeats the call in a
    // loop gets one note, but fails with ENOSYS each time.
    if (noted_operations_.insert(operation).second) {
        note_("semihosting: " +
              (row ? std::string(row->name) + " (" + hex32(operation) + ") is not supported"
                   : "unknown operation " + hex32(operation)) +
              ": r0 = -1");
    }
    return fail(ENOSYS);
}

void Semihosting::put(HostStream stream, std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) {
        return;
    }
    // With a listener nothing is kept; without one the bytes gather in a buffer for each stream.
    if (output_listener_) {
        output_listener_(stream, bytes);
        return;
    }
    std::vector<std::uint8_t>& kept = stream == HostStream::standard_output ? kept_out_ : kept_err_;
    kept.insert(kept.end(), bytes.begin(), bytes.end());
}

std::size_t Semihosting::take_input(std::span<std::uint8_t> into) {
    // The count is cut to the size of the span because callers take it as the number of valid
    // bytes in their buffer. Without an input source it is 0, which read_char() answers as the
    // end.
    return input_ && !into.empty() ? std::min(input_(into), into.size()) : 0;
}

bool Semihosting::readable(std::uint32_t address, std::uint64_t length) {
    // The range must lie whole in flash or whole in SRAM; an empty one passes at any address.
    return length == 0 || program_flash.holds(address, length) || sram.holds(address, length);
}

bool Semihosting::read_bytes(std::uint32_t address, std::span<std::uint8_t> bytes) const {
    return bytes.empty() || (readable(address, bytes.size()) && cpu_.read(address, bytes));
}

bool Semihosting::read_words(std::uint32_t address, std::span<std::uint32_t> words) const {
    std::vector<std::uint8_t> bytes(4 * words.size());
    if (address % 4 != 0 || !read_bytes(address, bytes)) {
        return false;
    }
    for (std::size_t i = 0; i < words.size(); ++i) {
        // Little-endian: the bytes 26 00 02 00 give 0x00020026. The top byte is made unsigned
        // before its shift, as a set bit 7 would otherwise be shifted into the sign of an int.
        words[i] = static_cast<std::uint32_t>(bytes[4 * i] | bytes[4 * i + 1] << 8 |
                                              bytes[4 * i + 2] << 16) |
                   static_cast<std::uint32_t>(bytes[4 * i + 3]) << 24;
    }
    return true;
}

// Writes to SRAM only, and not at all unless the whole range fits in it. Empty input succeeds at
// any address.
bool Semihosting::write_bytes(std::uint32_t address, std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) {
        return true;
    }
    if (!sram.holds(address, bytes.size()) || !cpu_.write(address, bytes)) {
        return false;
    }
    // SRAM can hold code, so the core is told to forget what it had for the bytes just replaced.
    cpu_.forget_code(address, static_cast<std::uint32_t>(bytes.size()));
    return true;
}

} // namespace k60sim::core
