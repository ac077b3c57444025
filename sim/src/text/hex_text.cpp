/*
 * Formats integers as padded hexadecimal; hex() does the work and the other two only choose its
 * digit count.
 */
#include "text/hex_text.hpp"

#include <array>
#include <cstdio>

namespace k60sim {

std::string hex(std::uint64_t value, unsigned digits) {
    std::array<char, 24> buffer{};
    // `digits` is a minimum, so a wider value is printed whole: hex(0x1FF, 2) gives "0x1FF".
    std::snprintf(buffer.data(), buffer.size(), "0x%0*llX", static_cast<int>(digits),
                  static_cast<unsigned long long>(value));
    return buffer.data();
}

std::string hex32(std::uint32_t value) {
    return hex(value, 8);
}

std::string hex_value(std::uint32_t value, unsigned width_bytes) {
    return hex(value, 2 * width_bytes);
}

} // namespace k60sim
