// What a host file is, for a message that refuses it for not being a regular file.
#pragma once

#include <sys/stat.h>

namespace k60sim {

// "a FIFO", "a directory", ... from a stat's st_mode.
inline const char* file_kind(mode_t mode) {
    switch (mode & S_IFMT) {
    case S_IFREG:
        return "a regular file";
    case S_IFDIR:
        return "a directory";
    case S_IFLNK:
        return "a symbolic link";
    case S_IFIFO:
        return "a FIFO";
    case S_IFSOCK:
        return "a socket";
    case S_IFCHR:
        return "a character device";
    case S_IFBLK:
        return "a block device";
    default:
        return "not a regular file";
    }
}

} // namespace k60sim
