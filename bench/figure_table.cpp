/*
 * Collects rows of text, prints them as a Markdown-style table with aligned columns, and formats
 * the strings that fill the cells. Rows are kept in the order they were added, because the column
 * widths are known only once print has seen them all.
 */
#include "figure_table.hpp"

#include <algorithm>
#include <array>
#include <cstdarg>

namespace bench {

void FigureTable::row(std::string figure, std::string value, std::string goal,
                      std::string verdict) {
    rows_.push_back({std::move(figure), std::move(value), std::move(goal), std::move(verdict)});
}

void FigureTable::print(std::FILE* out) const {
    const Row& heading = heading_;
    std::array<std::size_t, 4> width{heading.figure.size(), heading.value.size(),
                                     heading.goal.size(), heading.verdict.size()};
    for (const Row& r : rows_) {
        width[0] = std::max(width[0], r.figure.size());
        width[1] = std::max(width[1], r.value.size());
        width[2] = std::max(width[2], r.goal.size());
        width[3] = std::max(width[3], r.verdict.size());
    }
    const auto line = [&](const Row& r) {
        // The "*" in "%-*s" takes its width as an int, hence the casts.
        std::fprintf(out, "| %-*s | %-*s | %-*s | %-*s |\n", static_cast<int>(width[0]),
                     r.figure.c_str(), static_cast<int>(width[1]), r.value.c_str(),
                     static_cast<int>(width[2]), r.goal.c_str(), static_cast<int>(width[3]),
                     r.verdict.c_str());
    };
    line(heading);
    line({std::string(width[0], '-'), std::string(width[1], '-'), std::string(width[2], '-'),
          std::string(width[3], '-')});
    for (const Row& r : rows_) {
        line(r);
    }
}

std::string text(const char* format, ...) {
    std::va_list ap;
    va_start(ap, format);
    // The measuring pass uses up ap, so the writing pass needs its own copy.
    std::va_list again;
    va_copy(again, ap);
    const int length = std::vsnprintf(nullptr, 0, format, ap);
    va_end(ap);
    // A formatting error gives a negative length, which becomes an empty string.
    std::string result(static_cast<std::size_t>(std::max(length, 0)), '\0');
    // The extra byte is for the NUL, which falls on the string's own terminator.
    std::vsnprintf(result.data(), result.size() + 1, format, again);
    va_end(again);
    return result;
}

} // namespace bench
