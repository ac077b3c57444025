// The remote protocol's framing, checked against packets as gdb writes them.
#include "tools/gdb/rsp_packet.hpp"

#include <gtest/gtest.h>

namespace k60sim::tools::rsp {
namespace {

using Kind = PacketReader::Event::Kind;

// The checksum is the sum of the bytes between '$' and '#', modulo 256, taken after escaping: "OK"
// gives 0x4f + 0x4b = 0x9a.
TEST(RspFraming, FramesWithChecksumAndEscapes) {
    struct Case {
        std::string payload;
        std::string expected;
    };
    // An escaped byte is sent as '}' and the byte XOR 0x20, so '#' (0x23) becomes 0x03. For "a#b"
    // the sum is 0x61 + 0x7d + 0x03 + 0x62 = 0x143, hence 43. Its literal is split because the 'b'
    // would otherwise be read as part of the \x03 escape.
    const Case cases[] = {
        {"OK", "$OK#9a"},
        {"", "$#00"},
        {"S05", "$S05#b8"},
        {"a#b", "$a}\x03"
                "b#43"},
        {"}", "$}]#da"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(frame(c.payload), c.expected) << c.payload;
    }
}

TEST(RspFraming, HexOfBytesWordsAndNumbers) {
    const std::uint8_t bytes[] = {0x00, 0x7f, 0xff};
    EXPECT_EQ(to_hex(bytes), "007fff");
    EXPECT_EQ(from_hex("007FfF"), (std::vector<std::uint8_t>{0x00, 0x7f, 0xff}));
    EXPECT_FALSE(from_hex("abc"));
    EXPECT_FALSE(from_hex("zz"));
    EXPECT_EQ(word_to_hex(0x2000FFF8), "f8ff0020"); // little-endian, as the core stores it
    EXPECT_EQ(word_from_hex("11040000"), 0x00000411u);
    EXPECT_FALSE(word_from_hex("1104"));
    EXPECT_EQ(parse_number("1fff0000"), 0x1fff0000u);
    EXPECT_FALSE(parse_number(""));
    EXPECT_FALSE(parse_number("12g"));
    EXPECT_FALSE(parse_number("100000000")); // past 32 bits
}

struct ReaderCase {
    const char* name;
    std::vector<std::string> chunks; // as the socket delivers them
    std::vector<std::pair<Kind, std::string>> expected;

    // Lets a failing case print its name rather than a dump of the struct.
    friend void PrintTo(const ReaderCase& c, std::ostream* out) { *out << c.name; }
};

class RspReader : public testing::TestWithParam<ReaderCase> {};

TEST_P(RspReader, SplitsTheStream) {
    PacketReader reader;
    // Everything is fed before the first event is taken, so the reader must hold several events'
    // worth of bytes and join packets cut anywhere, even inside the checksum.
    for (const std::string& chunk : GetParam().chunks) {
        reader.feed(chunk);
    }
    std::vector<std::pair<Kind, std::string>> events;
    // next() returns nothing when no complete event is left, which is all that the "incomplete"
    // case expects.
    while (auto event = reader.next()) {
        events.emplace_back(event->kind, event->payload);
    }
    EXPECT_EQ(events, GetParam().expected);
}

// In "endless" the payload is one byte over the limit and has no '#'. The reader must report it
// once as a bad checksum and still find the packet after it. The lambda turns each name into part
// of the test's name, so names must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, RspReader,
    testing::Values(
        ReaderCase{"whole", {"+$g#67"}, {{Kind::ack, ""}, {Kind::packet, "g"}}},
        ReaderCase{"split", {"$m0,", "4#f", "d"}, {{Kind::packet, "m0,4"}}},
        ReaderCase{"bad_checksum", {"$g#00$?#3f"}, {{Kind::bad_checksum, ""}, {Kind::packet, "?"}}},
        ReaderCase{"not_hex_checksum", {"$g#zz"}, {{Kind::bad_checksum, ""}}},
        ReaderCase{"interrupt_and_nak", {"\x03-"}, {{Kind::interrupt, ""}, {Kind::nak, ""}}},
        ReaderCase{"escaped_binary", {"$X0,1:}\x03#9f"}, {{Kind::packet, std::string("X0,1:#")}}},
        ReaderCase{"noise_skipped", {"xyz$?#3f"}, {{Kind::packet, "?"}}},
        ReaderCase{"incomplete", {"$g#6"}, {}},
        ReaderCase{"endless",
                   {"$" + std::string(max_packet_bytes + 1, 'a'), "$?#3f"},
                   {{Kind::bad_checksum, ""}, {Kind::packet, "?"}}}),
    [](const testing::TestParamInfo<ReaderCase>& param) { return param.param.name; });

} // namespace
} // namespace k60sim::tools::rsp
