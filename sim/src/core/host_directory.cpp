#include "core/host_directory.hpp"

#include "k60sim/error.hpp"
#include "k60sim/file_kind.hpp"
#include "k60sim/shown_value.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace k60sim::core {

namespace {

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

HostDirectory::Opened refused(std::string why, int error) {
    return {-1, error, std::move(why)};
}

} // namespace

HostDirectory::~HostDirectory() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void HostDirectory::set(const std::string& path) {
    int opened = -1;
    if (!path.empty()) {
        opened = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (opened < 0) {
            throw Error("the semihosting directory '" + shown_path(path) +
                        "' cannot be opened: " + std::strerror(errno));
        }
    }
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = opened;
}

HostDirectory::Opened HostDirectory::open(const std::string& name, int flags) const {
    if (name.empty()) {
        return refused("an empty file name", ENOENT);
    }
    if (fd_ < 0) {
        return refused("host files need --semihosting-dir", EACCES);
    }
    if (name.find('\0') != std::string::npos) {
        return refused("a NUL in the name", EINVAL);
    }
    const GuestPath path = split_guest_path(name);
    if (path.refused != nullptr) {
        return refused(path.refused, path.error);
    }
    // Each step opens one component beneath the one before, following no
    // symbolic link, so that nothing resolves outside the directory.
    int at = fd_;
    const auto leave = [&] {
        if (at != fd_) {
            ::close(at);
        }
    };
    const auto step_failed = [&](const std::string& why) {
        const int error = errno;
        leave();
        return refused(why + ": " + std::strerror(error), error);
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
    // The type first, without opening.
    const char* last = path.components.back().c_str();
    struct stat before {};
    const bool exists = ::fstatat(at, last, &before, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && (errno != ENOENT || (flags & O_CREAT) == 0 || path.names_directory)) {
        return step_failed("cannot open it");
    }
    if (exists && !S_ISREG(before.st_mode)) {
        leave();
        return refused(file_kind(before.st_mode), file_kind_error(before.st_mode));
    }
    if (exists && path.names_directory) {
        leave();
        return refused("a trailing '/' asks for a directory, and this is a regular file", ENOTDIR);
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
        return refused("it changed while it was opened", EAGAIN);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return {fd, 0, {}};
}

} // namespace k60sim::core
