#include "core/register_trace.hpp"

#include "core/text.hpp"

namespace k60sim::core {

void RegisterTrace::open(const std::string& path) {
    file_.close();
    file_.open(path, std::ios::out | std::ios::trunc);
    if (!file_) {
        throw Error(path + ": cannot write the trace file");
    }
    file_ << "# time pc function access address register value\n";
}

void RegisterTrace::write(const RegisterAccess& access, std::string_view function,
                          std::string_view register_name) {
    file_ << format_time_exact(access.time) << ' ' << hex32(access.pc) << ' '
          << (function.empty() ? std::string_view("?") : function) << ' '
          << (access.write ? 'W' : 'R') << 8 * access.width << ' ' << hex32(access.address) << ' '
          << (register_name.empty() ? std::string_view("?") : register_name) << ' '
          << hex_value(access.value, access.width) << '\n';
}

} // namespace k60sim::core
