// The host directory a guest may open files beneath, and nothing else of the
// host: names resolve one component at a time beneath it, following no
// symbolic link; no absolute path, no "..", only regular files, whose type is
// looked at before they are opened (opening a FIFO releases a writer that waits
// for a reader; a device may act on being opened).
#pragma once

#include <string>

namespace k60sim::core {

class HostDirectory {
  public:
    // A file opened beneath the directory, or why not: the host's errno value
    // and one line for the user.
    struct Opened {
        int fd = -1;
        int error = 0;
        std::string refusal;
    };

    HostDirectory() = default;
    ~HostDirectory();
    HostDirectory(const HostDirectory&) = delete;
    HostDirectory& operator=(const HostDirectory&) = delete;

    // The directory ("" for none). Throws Error if it is not a directory that
    // can be opened; the directory before stays then.
    void set(const std::string& path);

    // `name` as the guest gives it, `flags` the host's open flags (O_CREAT makes
    // a file that is not there). The caller closes the fd.
    Opened open(const std::string& name, int flags) const;

  private:
    int fd_ = -1;
};

} // namespace k60sim::core
