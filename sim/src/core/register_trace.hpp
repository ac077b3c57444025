// The register-access trace file: one line per access of a chip or core
// register, written as it happens.
//   time            pc          function   access  address     register  value
//   "10.240000 us   0x00000482  pll_init   W8      0x40064001  MCG_C2    0x00"
#pragma once

#include "k60sim/machine.hpp"

#include <fstream>
#include <string>
#include <string_view>

namespace k60sim::core {

class RegisterTrace {
  public:
    // Throws k60sim::Error if the file cannot be written.
    void open(const std::string& path);
    bool is_open() const { return file_.is_open(); }
    // Throws k60sim::Error if a line could not be written (a full disk): a trace
    // with holes must not pass for a whole one.
    void flush();
    // Never throws: it runs inside the core's memory callbacks.
    void write(const RegisterAccess& access, std::string_view function,
               std::string_view register_name);

  private:
    std::ofstream file_;
    std::string path_;
    int write_error_ = 0; // errno of the first failed write, 0 if none
};

} // namespace k60sim::core
