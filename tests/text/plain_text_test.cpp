// Blanks and letter case as names and values on the command line meet them.
#include "text/plain_text.hpp"

#include <gtest/gtest.h>

namespace k60sim {
namespace {

TEST(PlainText, TrimsBlanksAtBothEndsOnly) {
    EXPECT_EQ(trim_blanks("  end - 1us\t\n"), "end - 1us");
    EXPECT_EQ(trim_blanks("\t "), "");
    EXPECT_EQ(trim_blanks(""), "");
    EXPECT_EQ(trim_blanks("a b"), "a b");
}

TEST(PlainText, ComparesLettersWhateverTheirCase) {
    EXPECT_TRUE(equals_ignoring_case("SW1", "sw1"));
    EXPECT_TRUE(equals_ignoring_case("PtC17", "ptc17"));
    EXPECT_TRUE(equals_ignoring_case("", ""));
    EXPECT_FALSE(equals_ignoring_case("sw1", "sw2"));
    EXPECT_FALSE(equals_ignoring_case("end", "ends"));
    EXPECT_FALSE(equals_ignoring_case("a", "A "));
}

} // namespace
} // namespace k60sim
