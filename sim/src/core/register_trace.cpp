#include "core/register_trace.hpp"

#include "text/duration_text.hpp"
#include "text/hex_text.hpp"

#include "k60sim/shown_value.hpp"

#include <cerrno>
#include <cstring>

namespace k60sim::core {

void RegisterTrace::open(const std::string& path) {
    file_.close();
    file_.clear();
    path_ = shown_path(path);
    write_error_ = 0;
    file_.open(path, std::ios::out | std::ios::trunc);
    if (!file_) {
        throw Error(path_ + ": cannot write the trace file: " + std::strerror(errno));
    }
    file_ << "# time pc function access address register value\n";
}

void RegisterTrace::flush() {
    if (!file_.is_open()) {
        return;
    }
    errno = 0;
    file_.flush();
    // A failure already noted by write() keeps its errno; EIO stands in where none was set, since
    // 0 means no failure.
    if (!file_ && write_error_ == 0) {
        write_error_ = errno != 0 ? errno : EIO;
    }
    if (write_error_ != 0) {
        const int error = write_error_;
        // Once closed, later flushes return early, so the failure is thrown once.
        file_.close();
        throw Error(path_ + ": cannot write the trace file: " + std::strerror(error));
    }
}

void RegisterTrace::write(const RegisterAccess& access, std::string_view function,
                          std::string_view register_name) {
    // Width is in bytes: a 2-byte write prints as W16.
    file_ << format_time_exact(access.time) << ' ' << hex32(access.pc) << ' '
          << (function.empty() ? std::string_view("?") : function) << ' '
          << (access.write ? 'W' : 'R') << 8 * access.width << ' ' << hex32(access.address) << ' '
          << (register_name.empty() ? std::string_view("?") : register_name) << ' '
          << hex_value(access.value, access.width) << '\n';
    if (!file_ && write_error_ == 0) {
        write_error_ = errno != 0 ? errno : EIO;
    }
}

} // namespace k60sim::core
