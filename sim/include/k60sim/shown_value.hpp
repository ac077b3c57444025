// A value from the user (an option's argument, a file name) as a one-line
// message shows it.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace k60sim {

namespace detail {

// `value` whole up to `longest` bytes, else its first `kept` bytes (not inside a
// UTF-8 character), "..." and its length; control characters as \xNN, so that
// the message stays one line.
inline std::string shown_cut(std::string_view value, std::size_t longest, std::size_t kept) {
    const bool cut = value.size() > longest;
    std::string_view part = value;
    if (cut) {
        std::size_t end = kept;
        while (end > 0 && (static_cast<unsigned char>(value[end]) & 0xC0) == 0x80) {
            --end;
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

} // namespace detail

// A value whole if it is short (80 bytes), else its start, so that a bad value
// of any size leaves a line a person can read.
inline std::string shown_value(std::string_view value) {
    return detail::shown_cut(value, 80, 60);
}

// A file name whole, however deep its directory: cut only beyond the longest
// path the host takes (PATH_MAX), which can name no file.
inline std::string shown_path(std::string_view path) {
    return detail::shown_cut(path, PATH_MAX, 200);
}

} // namespace k60sim
