// The one table the benchmark prints: a figure, its value, what it is held
// against, and whether it meets that.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace bench {

class FigureTable {
  public:
    FigureTable() = default;
    // A table with its own column headings.
    FigureTable(std::string figure, std::string value, std::string goal, std::string verdict)
        : heading_{std::move(figure), std::move(value), std::move(goal), std::move(verdict)} {}

    void row(std::string figure, std::string value, std::string goal = {},
             std::string verdict = {});
    void print(std::FILE* out) const;

  private:
    struct Row {
        std::string figure, value, goal, verdict;
    };
    Row heading_{"Figure", "Measured", "Goal or reference", "Verdict"};
    std::vector<Row> rows_;
};

// printf-style formatting into a std::string.
std::string text(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace bench
