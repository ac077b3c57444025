#include "core/semihosting.hpp"

#include "core/memory_map.hpp"
#include "core/text.hpp"
#include "k60sim/file_kind.hpp"
#include "k60sim/shown_value.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <bit>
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

// A guest path split for resolution beneath the directory: its components
// (without "." and empty ones), and whether it names a directory (a trailing
// "/" or "/."); or why it cannot be resolved there.
struct GuestPath {
    std::vector<std::string> components;
    bool names_directory = false;
    const char* refused = nullptr; // why, if it is refused
    int error = 0;                 // with `refused`
};

GuestPath split_guest_path(const std::string& name) {
    GuestPath path;
    if (name.front() == '/') {
        path.refused = "an absolute path (only paths relative to the semihosting directory)";
        path.error = EACCES;
        return path;
    }
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t slash = std::min(name.find('/', start), name.size());
        const std::string component = name.substr(start, slash - start);
        if (component == "..") {
            path.refused = "a '..' component (only paths beneath the semihosting directory)";
            path.error = EACCES;
            return path;
        }
        if (!component.empty() && component != ".") {
            path.components.push_back(component);
            path.names_directory = false;
        } else if (!path.components.empty()) {
            path.names_directory = true;
        }
        start = slash + 1;
    }
    if (path.components.empty()) {
        path.refused = "it names the semihosting directory itself, not a file in it";
        path.error = EISDIR;
    }
    return path;
}

// The errno of opening a file of this kind as a regular one.
int file_kind_error(mode_t mode) {
    switch (mode & S_IFMT) {
    case S_IFDIR:
        return EISDIR;
    case S_IFLNK:
        return ELOOP;
    default:
        return EACCES;
    }
}

} // namespace

Semihosting::Semihosting(Cpu& cpu, std::function<void(const std::string&)> note)
    : cpu_(cpu), note_(std::move(note)) {}

Semihosting::~Semihosting() {
    for (const Handle& handle : handles_) {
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
        outcome.result = !read_block("SYS_ISERROR", parameter, status) ? failure
                         : static_cast<std::int32_t>(status[0]) < 0    ? 1u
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
            // The firmware meant to stop: going on would run what follows its exit.
            outcome.end = Outcome::End::stopped;
            outcome.message = "semihosting: SYS_EXIT_EXTENDED's block at " + hex32(parameter) +
                              " is not in flash or SRAM: the firmware stopped, its exit status "
                              "unknown";
            return outcome;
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

bool Semihosting::read_block(const char* operation, std::uint32_t address,
                             std::span<std::uint32_t> words) {
    if (read_words(address, words)) {
        return true;
    }
    note_(std::string("semihosting: ") + operation + "'s parameter block at " + hex32(address) +
          " is not " + (address % 4 != 0 ? "word aligned" : "in flash or SRAM") +
          ": r0 = -1 (EFAULT)");
    errno_ = EFAULT;
    return false;
}

Semihosting::Handle* Semihosting::handle(std::uint32_t number) {
    if (number == 0 || number > max_handles || (used_handles_ >> (number - 1) & 1) == 0) {
        return nullptr;
    }
    return &handles_[number - 1];
}

// Block: name address, mode (0-11), name length.
std::uint32_t Semihosting::open(std::uint32_t block) {
    std::array<std::uint32_t, 3> words{};
    if (!read_block("SYS_OPEN", block, words)) {
        return failure;
    }
    const auto refuse = [&](const std::string& why, int error) {
        note_("semihosting: SYS_OPEN refused: " + why + ": r0 = -1");
        return failed(error);
    };
    if (words[2] > max_name) {
        return refuse("a name of " + std::to_string(words[2]) + " bytes (at most " +
                          std::to_string(max_name) + ")",
                      ENAMETOOLONG);
    }
    const std::uint32_t mode = words[1];
    if (mode > 11) {
        return refuse("mode " + std::to_string(mode) + " (0 to 11)", EINVAL);
    }
    std::vector<std::uint8_t> bytes(words[2]);
    if (!read_bytes(words[0], bytes)) {
        return refuse("its name at " + hex32(words[0]) + " (" + std::to_string(words[2]) +
                          " bytes) is not in flash or SRAM",
                      EFAULT);
    }
    if (used_handles_ == ~std::uint64_t{0} >> (64 - max_handles)) {
        if (!handles_noted_) {
            handles_noted_ = true;
            note_("semihosting: " + std::to_string(max_handles) +
                  " handles open, the most there can be: SYS_OPEN fails (EMFILE) until one is "
                  "closed");
        }
        return failed(EMFILE);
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
    const auto slot = static_cast<unsigned>(std::countr_one(used_handles_));
    used_handles_ |= std::uint64_t{1} << slot;
    handles_[slot] = std::move(opened);
    return slot + 1;
}

int Semihosting::open_beneath(const std::string& name, int flags) {
    const auto refuse = [&](const std::string& why, int error) {
        note_("semihosting: SYS_OPEN of '" + shown_path(name) + "' refused: " + why);
        errno_ = error;
        return -1;
    };
    if (name.empty()) {
        return refuse("an empty file name", ENOENT);
    }
    if (directory_ < 0) {
        return refuse("host files need --semihosting-dir", EACCES);
    }
    if (name.find('\0') != std::string::npos) {
        return refuse("a NUL in the name", EINVAL);
    }
    const GuestPath path = split_guest_path(name);
    if (path.refused != nullptr) {
        return refuse(path.refused, path.error);
    }
    // Each step opens one component beneath the one before, following no
    // symbolic link, so that nothing resolves outside the directory.
    int at = directory_;
    const auto leave = [&] {
        if (at != directory_) {
            ::close(at);
        }
    };
    const auto step_failed = [&](const std::string& why) {
        const int error = errno;
        leave();
        return refuse(why + ": " + std::strerror(error), error);
    };
    for (std::size_t i = 0; i + 1 < path.components.size(); ++i) {
        const int next =
            ::openat(at, path.components[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            return step_failed("'" + shown_path(path.components[i]) + "' is no directory there");
        }
        leave();
        at = next;
    }
    // The type first, without opening: opening a FIFO would release a writer
    // that waits for a reader, and a device may act on being opened.
    const char* last = path.components.back().c_str();
    struct stat before {};
    const bool exists = ::fstatat(at, last, &before, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && (errno != ENOENT || (flags & O_CREAT) == 0 || path.names_directory)) {
        return step_failed("cannot open it");
    }
    if (exists && !S_ISREG(before.st_mode)) {
        leave();
        return refuse(file_kind(before.st_mode), file_kind_error(before.st_mode));
    }
    if (exists && path.names_directory) {
        leave();
        return refuse("a trailing '/' asks for a directory, and this is a regular file", ENOTDIR);
    }
    // A file made now is made exclusively, and an existing one opened without
    // O_CREAT, so that what is opened is what was looked at; O_NONBLOCK in case
    // it was swapped for a FIFO in between (which the check after refuses).
    flags = exists ? flags & ~O_CREAT : flags | O_EXCL;
    const int fd = ::openat(at, last, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        return step_failed("cannot open it");
    }
    leave();
    struct stat after {};
    if (::fstat(fd, &after) != 0 || !S_ISREG(after.st_mode) ||
        (exists && (after.st_dev != before.st_dev || after.st_ino != before.st_ino))) {
        ::close(fd);
        return refuse("it changed while it was opened", EAGAIN);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

std::uint32_t Semihosting::close(std::uint32_t block) {
    std::array<std::uint32_t, 1> words{};
    if (!read_block("SYS_CLOSE", block, words)) {
        return failure;
    }
    Handle* open = handle(words[0]);
    if (open == nullptr) {
        return failed(EBADF);
    }
    if (open->fd >= 0) {
        ::close(open->fd);
    }
    *open = Handle{};
    used_handles_ &= ~(std::uint64_t{1} << (words[0] - 1));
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
    if (!read_block("SYS_WRITE", block, words)) {
        return failure;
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
    case Handle::Kind::file:
        return write_file(open->fd, bytes);
    default:
        errno_ = EBADF;
        return words[2];
    }
}

// What fits beneath the write limit; the result: the bytes not written.
std::uint32_t Semihosting::write_file(int fd, std::span<const std::uint8_t> bytes) {
    const std::uint64_t room = written_ < write_limit_ ? write_limit_ - written_ : 0;
    const auto allowed = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), room));
    std::size_t done = 0;
    while (done < allowed) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, allowed - done);
        if (wrote <= 0) {
            errno_ = wrote < 0 ? errno : EIO;
            break;
        }
        done += static_cast<std::size_t>(wrote);
    }
    written_ += done;
    if (done == allowed && allowed < bytes.size()) {
        errno_ = ENOSPC;
        if (!write_limit_noted_) {
            write_limit_noted_ = true;
            note_("semihosting: host files took the write limit of " +
                  std::to_string(write_limit_) +
                  " bytes (--semihosting-write-limit): SYS_WRITE to them writes no more (ENOSPC)");
        }
    }
    return static_cast<std::uint32_t>(bytes.size() - done);
}

// Block: handle, buffer address, length. The result: the bytes not read (all
// of them at the end of the file).
std::uint32_t Semihosting::read(std::uint32_t block) {
    std::array<std::uint32_t, 3> words{};
    if (!read_block("SYS_READ", block, words)) {
        return failure;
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
    if (!read_block("SYS_ISTTY", block, words)) {
        return failure;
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
    if (!read_block("SYS_SEEK", block, words)) {
        return failure;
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
    if (!read_block("SYS_FLEN", block, words)) {
        return failure;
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
        // 0xFFFFFFFF would read as the failure.
        if (static_cast<std::uint64_t>(status.st_size) >= failure) {
            return failed(EOVERFLOW);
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
    if (!read_block("SYS_GET_CMDLINE", block, words)) {
        return failure;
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
    if (!read_block("SYS_HEAPINFO", address, pointer)) {
        return failure;
    }
    if (!write_bytes(pointer[0], zeros)) {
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
