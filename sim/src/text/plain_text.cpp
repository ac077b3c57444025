/*
 * Trims and compares short texts without copying them; a trimmed view still points into the
 * caller's characters.
 */
#include "text/plain_text.hpp"

#include <cctype>

namespace k60sim {

namespace {

bool is_blank(char c) {
    // The cast matters: isspace() is undefined for a negative char, such as a UTF-8 byte where
    // char is signed.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

} // namespace

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) {
        text.remove_prefix(1);
    }
    // A text of blanks alone is already empty here.
    while (!text.empty() && is_blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

} // namespace k60sim
