// A value from the user (an option's argument, a file name) as a one-line
// message shows it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace k60sim {

// `value` whole if it is short, else its start, "..." and its length, so that a
// bad value of any size leaves a line a person can read; control characters as
// \xNN, so that the message stays one line.
inline std::string shown_value(std::string_view value) {
    constexpr std::size_t longest = 80;
    constexpr std::size_t kept = 60;
    const bool cut = value.size() > longest;
    std::string_view part = value;
    if (cut) {
        std::size_t end = kept;
        while (end > 0 && (static_cast<unsigned char>(value[end]) & 0xC0) == 0x80) {
            --end; // not inside a UTF-8 character
        }
        part = value.substr(0, end);
    }
    std::string text;
    for (const char c : part) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            text += escaped;
        } else {
            text += c;
        }
    }
    if (cut) {
        text += "... (" + std::to_string(value.size()) + " characters)";
    }
    return text;
}

} // namespace k60sim
