// Hex values as every message writes them.
#include "text/hex_text.hpp"

#include <gtest/gtest.h>

namespace k60sim {
namespace {

TEST(HexText, WritesUpperCaseDigitsToAWidth) {
    EXPECT_EQ(hex(0x41A, 4), "0x041A");
    EXPECT_EQ(hex(0xab, 2), "0xAB");
    EXPECT_EQ(hex(0x12345, 2), "0x12345"); // a width is the least, not the most
    EXPECT_EQ(hex(0x1'0000'0000ULL, 8), "0x100000000");
    EXPECT_EQ(hex32(0x41A), "0x0000041A");
    EXPECT_EQ(hex32(0xFFFFFFFF), "0xFFFFFFFF");
    EXPECT_EQ(hex_value(0x4, 1), "0x04");
    EXPECT_EQ(hex_value(0xC520, 2), "0xC520");
    EXPECT_EQ(hex_value(0x01130000, 4), "0x01130000");
}

} // namespace
} // namespace k60sim
