// A size in bytes as an option gives it: a whole number and a unit, "500MB",
// "2GiB" (B, kB, MB, GB, KiB, MiB, GiB).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace k60sim::tools {

struct ByteSize {
    std::uint64_t bytes = 0;
    std::string text; // as given, with a space before the unit: "500 MB"
};

// Throws Error naming `option` for anything else or a size below `smallest`
// (whose text, e.g. "1 kB", the message gives).
ByteSize parse_byte_size(std::string_view text, std::string_view option, std::uint64_t smallest,
                         std::string_view smallest_text);

} // namespace k60sim::tools
