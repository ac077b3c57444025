#include "core/semihosting.hpp"

#include "core/memory_map.hpp"
#include "core/text.hpp"
#include "k60sim/shown_value.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace k60sim::core {

namespace {

// Operation numbers.
constexpr std::uint32_t sys_open = 0x01;
constexpr std::uint32_t sys_close = 0x02;
constexpr std::uint32_t sys_writec = 0x03;
constexpr std::uint32_t sys_write0 = 0x04;
constexpr std::uint32_t sys_write = 0x05;
constexpr std::uint32_t sys_read = 0x06;
constexpr std::uint32_t sys_readc = 0x07;
constexpr std::uint32_t sys_iserror = 0x08;
constexpr std::uint32_t sys_istty = 0x09;
constexpr std::uint32_t sys_seek = 0x0A;
constexpr std::uint32_t sys_flen = 0x0C;
constexpr std::uint32_t sys_tmpnam = 0x0D;
constexpr std::uint32_t sys_remove = 0x0E;
constexpr std::uint32_t sys_rename = 0x0F;
constexpr std::uint32_t sys_clock = 0x10;
constexpr std::uint32_t sys_time = 0x11;
constexpr std::uint32_t sys_system = 0x12;
constexpr std::uint32_t sys_errno = 0x13;
constexpr std::uint32_t sys_get_cmdline = 0x15;
constexpr std::uint32_t sys_heapinfo = 0x16;
constexpr std::uint32_t sys_exit = 0x18;
constexpr std::uint32_t sys_exit_extended = 0x20;
constexpr std::uint32_t sys_elapsed = 0x30;
constexpr std::uint32_t sys_tickfreq = 0x31;

constexpr std::uint32_t failure = 0xFFFFFFFF; // -1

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
    default:
        return nullptr;
    }
}

const char* operation_name(std::uint32_t operation) {
    switch (operation) {
    case sys_tmpnam:
        return "SYS_TMPNAM";
    case sys_remove:
        return "SYS_REMOVE";
    case sys_rename:
        return "SYS_RENAME";
    case sys_system:
        return "SYS_SYSTEM";
    case sys_elapsed:
        return "SYS_ELAPSED";
    case sys_tickfreq:
        return "SYS_TICKFREQ";
    default:
        return nullptr;
    }
}

// ":semihosting-features": the magic "SHFB" and one byte of feature bits,
// SH_EXT_EXIT_EXTENDED (bit 0) and SH_EXT_STDOUT_STDERR (bit 1).
const std::vector<std::uint8_t> feature_file{'S', 'H', 'F', 'B', 0x03};

// The host's open flags for SYS_OPEN's modes 0-11: r, rb, r+, r+b, w, wb, w+,
// w+b, a, ab, a+, a+b (b changes nothing on the host).
int open_flags(std::uint32_t mode) {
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

// The components of a guest path that may be resolved beneath the directory,
// or none: empty, absolute, or with a ".." component.
std::optional<std::vector<std::string>> relative_components(const std::string& name) {
    if (name.empty() || name.front() == '/') {
        return std::nullopt;
    }
    std::vector<std::string> components;
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t slash = std::min(name.find('/', start), name.size());
        const std::string component = name.substr(start, slash - start);
        if (component == "..") {
            return std::nullopt;
        }
        if (!component.empty() && component != ".") {
            components.push_back(component);
        }
        start = slash + 1;
    }
    if (components.empty()) {
        return std::nullopt;
    }
    return components;
}

} // namespace

Semihosting::Semihosting(Cpu& cpu, std::function<void(const std::string&)> note)
    : cpu_(cpu), note_(std::move(note)) {}

Semihosting::~Semihosting() {
    for (auto& [number, handle] : handles_) {
        if (handle.fd >= 0) {
            ::close(handle.fd);
        }
    }
    if (directory_ >= 0) {
        ::close(directory_);
    }
}

void Semihosting::set_directory(const std::string& path) {
    int opened = -1;
    if (!path.empty()) {
        opened = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (opened < 0) {
            throw Error("the semihosting directory '" + shown_path(path) +
                        "' cannot be opened: " + std::strerror(errno));
        }
    }
    if (directory_ >= 0) {
        ::close(directory_);
    }
    directory_ = opened;
}

Semihosting::Outcome Semihosting::call(std::uint32_t operation, std::uint32_t parameter,
                                       Picoseconds now) {
    Outcome outcome;
    switch (operation) {
    case sys_open:
        outcome.result = open(parameter);
        break;
    case sys_close:
        outcome.result = close(parameter);
        break;
    case sys_writec:
        outcome.result = write_char(parameter);
        break;
    case sys_write0:
        outcome.result = write_string(parameter);
        break;
    case sys_write:
        outcome.result = write(parameter);
        break;
    case sys_read:
        outcome.result = read(parameter);
        break;
    case sys_readc:
        outcome.result = read_char();
        break;
    case sys_iserror: {
        std::array<std::uint32_t, 1> status{};
        outcome.result = !read_words(parameter, status)             ? failed(EFAULT)
                         : static_cast<std::int32_t>(status[0]) < 0 ? 1u
                                                                    : 0u;
        break;
    }
    case sys_istty:
        outcome.result = is_tty(parameter);
        break;
    case sys_seek:
        outcome.result = seek(parameter);
        break;
    case sys_flen:
        outcome.result = file_length(parameter);
        break;
    case sys_clock:
        // Centiseconds of simulated time since power-on.
        outcome.result = static_cast<std::uint32_t>(now / (picoseconds_per_second / 100));
        break;
    case sys_time:
        // The host's calendar: the one value of a run that is not deterministic.
        outcome.result = static_cast<std::uint32_t>(std::time(nullptr));
        break;
    case sys_errno:
        outcome.result = static_cast<std::uint32_t>(errno_);
        break;
    case sys_get_cmdline:
        outcome.result = command_line(parameter);
        break;
    case sys_heapinfo:
        outcome.result = heap_info(parameter);
        break;
    case sys_exit:
        return exit(parameter, std::nullopt);
    case sys_exit_extended: {
        std::array<std::uint32_t, 2> block{};
        if (!read_words(parameter, block)) {
            outcome.result = failed(EFAULT);
            break;
        }
        return exit(block[0], block[1]);
    }
    default:
        outcome.result = unsupported(operation);
        break;
    }
    return outcome;
}

std::uint32_t Semihosting::failed(int error) {
    errno_ = error;
    return failure;
}

Semihosting::Handle* Semihosting::handle(std::uint32_t number) {
    const auto found = handles_.find(number);
    return found == handles_.end() ? nullptr : &found->second;
}

// Block: name address, mode (0-11), name length.
std::uint32_t Semihosting::open(std::uint32_t block) {
    std::array<std::uint32_t, 3> words{};
    if (!read_words(block, words) || words[2] > max_name) {
        return failed(EFAULT);
    }
    const std::uint32_t mode = words[1];
    if (mode > 11) {
        return failed(EINVAL);
    }
    std::vector<std::uint8_t> bytes(words[2]);
    if (!read_bytes(words[0], bytes)) {
        return failed(EFAULT);
    }
    const std::string name(bytes.begin(), bytes.end());
    Handle opened;
    if (name == ":tt") {
        opened.kind = mode < 4   ? Handle::Kind::input
                      : mode < 8 ? Handle::Kind::output
                                 : Handle::Kind::error;
    } else if (name == ":semihosting-features") {
        if (mode >= 4) {
            return failed(EACCES);
        }
        opened.kind = Handle::Kind::features;
        opened.content = feature_file;
    } else {
        opened.fd = open_beneath(name, open_flags(mode));
        if (opened.fd < 0) {
            return failure;
        }
    }
    std::uint32_t number = 1;
    while (handles_.count(number) != 0) {
        ++number;
    }
    handles_.emplace(number, std::move(opened));
    return number;
}

int Semihosting::open_beneath(const std::string& name, int flags) {
    const auto refuse = [&](const std::string& why, int error) {
        note_("semihosting: SYS_OPEN of '" + shown_path(name) + "' refused: " + why);
        errno_ = error;
        return -1;
    };
    if (directory_ < 0) {
        return refuse("host files need --semihosting-dir", EACCES);
    }
    if (name.find('\0') != std::string::npos) {
        return refuse("a NUL in the name", EINVAL);
    }
    const std::optional<std::vector<std::string>> components = relative_components(name);
    if (!components) {
        return refuse("only a relative path without '..' inside the semihosting directory", EACCES);
    }
    // Each step opens one component beneath the one before, following no
    // symbolic link, so that nothing resolves outside the directory.
    int at = directory_;
    const auto step_failed = [&](const std::string& why) {
        const int error = errno;
        if (at != directory_) {
            ::close(at);
        }
        return refuse(why + ": " + std::strerror(error), error);
    };
    for (std::size_t i = 0; i + 1 < components->size(); ++i) {
        const int next =
            ::openat(at, (*components)[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            return step_failed("'" + shown_path((*components)[i]) + "' is no directory there");
        }
        if (at != directory_) {
            ::close(at);
        }
        at = next;
    }
    // O_NONBLOCK: opening a FIFO must not wait for a writer (it is refused below).
    const int fd =
        ::openat(at, components->back().c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        return step_failed("cannot open it");
    }
    if (at != directory_) {
        ::close(at);
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return refuse("not a regular file", EACCES);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

std::uint32_t Semihosting::close(std::uint32_t block) {
    std::array<std::uint32_t, 1> words{};
    if (!read_words(block, words)) {
        return failed(EFAULT);
    }
    Handle* open = handle(words[0]);
    if (open == nullptr) {
        return failed(EBADF);
    }
    if (open->fd >= 0) {
        ::close(open->fd);
    }
    handles_.erase(words[0]);
    return 0;
}

std::uint32_t Semihosting::write_char(std::uint32_t address) {
    std::array<std::uint8_t, 1> byte{};
    if (!read_bytes(address, byte)) {
        return failed(EFAULT);
    }
    put(HostStream::standard_output, byte);
    return 0;
}

std::uint32_t Semihosting::write_string(std::uint32_t address) {
    // Up to the NUL, or the end of the memory the string lies in.
    std::array<std::uint8_t, 1> byte{};
    std::vector<std::uint8_t> text;
    for (std::uint32_t at = address; read_bytes(at, byte) && byte[0] != 0; ++at) {
        text.push_back(byte[0]);
    }
    put(HostStream::standard_output, text);
    return 0;
}

// Block: handle, buffer address, length. The result: the bytes not written.
std::uint32_t Semihosting::write(std::uint32_t block) {
    std::array<std::uint32_t, 3> words{};
    if (!read_words(block, words)) {
        return failed(EFAULT);
    }
    Handle* open = handle(words[0]);
    if (open == nullptr) {
        return failed(EBADF);
    }
    // Checked before the buffer is made: the length is the guest's.
    if (!readable(words[1], words[2])) {
        errno_ = EFAULT;
        return words[2];
    }
    std::vector<std::uint8_t> bytes(words[2]);
    read_bytes(words[1], bytes);
    switch (open->kind) {
    case Handle::Kind::output:
        put(HostStream::standard_output, bytes);
        return 0;
    case Handle::Kind::error:
        put(HostStream::standard_error, bytes);
        return 0;
    case Handle::Kind::file: {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t wrote = ::write(open->fd, bytes.data() + done, bytes.size() - done);
            if (wrote <= 0) {
                errno_ = wrote < 0 ? errno : EIO;
                break;
            }
            done += static_cast<std::size_t>(wrote);
        }
        return static_cast<std::uint32_t>(bytes.size() - done);
    }
    default:
        errno_ = EBADF;
        return words[2];
    }
}

// Block: handle, buffer address, length. The result: the bytes not read (all
// of them at the end of the file).
std::uint32_t Semihosting::read(std::uint32_t block) {
    std::array<std::uint32_t, 3> words{};
    if (!read_words(block, words)) {
        return failed(EFAULT);
    }
    Handle* open = handle(words[0]);
    if (open == nullptr) {
        return failed(EBADF);
    }
    if (words[2] != 0 && !sram.holds(words[1], words[2])) {
        return failed(EFAULT);
    }
    std::vector<std::uint8_t> bytes(words[2]);
    std::size_t got = 0;
    switch (open->kind) {
    case Handle::Kind::input:
        got = take_input(bytes);
        break;
    case Handle::Kind::features:
        got = std::min(bytes.size(), open->content.size() - open->position);
        std::copy_n(open->content.begin() + static_cast<std::ptrdiff_t>(open->position), got,
                    bytes.begin());
        open->position += got;
        break;
    case Handle::Kind::file: {
        const ssize_t count = ::read(open->fd, bytes.data(), bytes.size());
        if (count < 0) {
            return failed(errno);
        }
        got = static_cast<std::size_t>(count);
        break;
    }
    default:
        return failed(EBADF);
    }
    write_bytes(words[1], std::span<const std::uint8_t>(bytes.data(), got));
    return static_cast<std::uint32_t>(bytes.size() - got);
}

// A byte of the input, or -1 at its end.
std::uint32_t Semihosting::read_char() {
    std::array<std::uint8_t, 1> byte{};
    return take_input(byte) == 1 ? byte[0] : failure;
}

std::uint32_t Semihosting::is_tty(std::uint32_t block) {
    std::array<std::uint32_t, 1> words{};
    if (!read_words(block, words)) {
        return failed(EFAULT);
    }
    const Handle* open = handle(words[0]);
    if (open == nullptr) {
        return failed(EBADF);
    }
    const bool tty = open->kind == Handle::Kind::input || open->kind == Handle::Kind::output ||
                     open->kind == Handle::Kind::error;
    return tty ? 1 : 0;
}

// Block: handle, absolute position.
std::uint32_t Semihosting::seek(std::uint32_t block) {
    std::array<std::uint32_t, 2> words{};
    if (!read_words(block, words)) {
        return failed(EFAULT);
    }
    Handle* open = handle(words[0]);
    if (open == nullptr) {
        return failed(EBADF);
    }
    switch (open->kind) {
    case Handle::Kind::file:
        return ::lseek(open->fd, static_cast<off_t>(words[1]), SEEK_SET) < 0 ? failed(errno) : 0;
    case Handle::Kind::features:
        if (words[1] > open->content.size()) {
            return failed(EINVAL);
        }
        open->position = words[1];
        return 0;
    default:
        return failed(ESPIPE);
    }
}

std::uint32_t Semihosting::file_length(std::uint32_t block) {
    std::array<std::uint32_t, 1> words{};
    if (!read_words(block, words)) {
        return failed(EFAULT);
    }
    const Handle* open = handle(words[0]);
    if (open == nullptr) {
        return failed(EBADF);
    }
    switch (open->kind) {
    case Handle::Kind::file: {
        struct stat status {};
        if (::fstat(open->fd, &status) != 0) {
            return failed(errno);
        }
        return static_cast<std::uint32_t>(status.st_size);
    }
    case Handle::Kind::features:
        return static_cast<std::uint32_t>(open->content.size());
    default:
        return failed(ESPIPE);
    }
}

// Block: buffer address, its size (on return: the length of the text, which
// is followed by a NUL).
std::uint32_t Semihosting::command_line(std::uint32_t block) {
    std::array<std::uint32_t, 2> words{};
    if (!read_words(block, words)) {
        return failed(EFAULT);
    }
    if (command_line_.size() + 1 > words[1]) {
        return failed(E2BIG);
    }
    std::vector<std::uint8_t> text(command_line_.begin(), command_line_.end());
    text.push_back(0);
    const auto length = static_cast<std::uint32_t>(command_line_.size());
    const std::array<std::uint8_t, 4> length_bytes{
        static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
        static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
    if (!write_bytes(words[0], text) || !write_bytes(block + 4, length_bytes)) {
        return failed(EFAULT);
    }
    return 0;
}

// r1: the address of a word that holds the block's address. The block's four
// words (heap base and limit, stack base and limit) are zeros: the image's own
// start-up decides where its heap and stack are.
std::uint32_t Semihosting::heap_info(std::uint32_t address) {
    std::array<std::uint32_t, 1> pointer{};
    const std::array<std::uint8_t, 16> zeros{};
    if (!read_words(address, pointer) || !write_bytes(pointer[0], zeros)) {
        return failed(EFAULT);
    }
    return 0;
}

Semihosting::Outcome Semihosting::exit(std::uint32_t reason, std::optional<std::uint32_t> subcode) {
    Outcome outcome;
    if (reason == adp_stopped_application_exit) {
        // SYS_EXIT carries no status: an application exit is a success.
        outcome.end = Outcome::End::exited;
        outcome.status = static_cast<std::int32_t>(subcode.value_or(0));
        outcome.message = "the firmware exited with status " + std::to_string(outcome.status);
        return outcome;
    }
    const char* name = reason_name(reason);
    outcome.end = Outcome::End::stopped;
    outcome.message = std::string("semihosting: the firmware stopped with ") +
                      (name ? std::string("ADP_Stopped_") + name + " (" + hex32(reason) + ")"
                            : "the unknown reason " + hex32(reason)) +
                      (subcode ? ", subcode " + std::to_string(*subcode) : "");
    return outcome;
}

std::uint32_t Semihosting::unsupported(std::uint32_t operation) {
    if (noted_operations_.insert(operation).second) {
        const char* name = operation_name(operation);
        note_("semihosting: " +
              (name ? std::string(name) + " (" + hex32(operation) + ") is not supported"
                    : "unknown operation " + hex32(operation)) +
              ": r0 = -1");
    }
    return failed(ENOSYS);
}

void Semihosting::put(HostStream stream, std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) {
        return;
    }
    if (output_listener_) {
        output_listener_(stream, bytes);
        return;
    }
    std::vector<std::uint8_t>& kept = stream == HostStream::standard_output ? kept_out_ : kept_err_;
    kept.insert(kept.end(), bytes.begin(), bytes.end());
}

std::size_t Semihosting::take_input(std::span<std::uint8_t> into) {
    return input_ && !into.empty() ? std::min(input_(into), into.size()) : 0;
}

bool Semihosting::readable(std::uint32_t address, std::uint64_t length) {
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
        words[i] = static_cast<std::uint32_t>(bytes[4 * i] | bytes[4 * i + 1] << 8 |
                                              bytes[4 * i + 2] << 16) |
                   static_cast<std::uint32_t>(bytes[4 * i + 3]) << 24;
    }
    return true;
}

bool Semihosting::write_bytes(std::uint32_t address, std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) {
        return true;
    }
    if (!sram.holds(address, bytes.size()) || !cpu_.write(address, bytes)) {
        return false;
    }
    cpu_.forget_code(address, static_cast<std::uint32_t>(bytes.size()));
    return true;
}

} // namespace k60sim::core
