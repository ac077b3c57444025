// The framing of GDB's remote serial protocol: "$payload#checksum" packets,
// acknowledgements, the interrupt byte, binary escapes and hex encodings.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace k60sim::tools::rsp {

constexpr char interrupt_byte = 0x03; // Ctrl-C from the debugger while the target runs

// The longest packet the reader waits for; a longer one is answered as broken.
constexpr std::size_t max_packet_bytes = 0x10000;

// "$payload#cc", with '$', '#', '}' and '*' escaped as the protocol asks.
std::string frame(std::string_view payload);

// The modulo-256 sum of the bytes, as the protocol's checksum.
std::uint8_t checksum(std::string_view bytes);

// Bytes as two lower-case hex digits each, and back (nullopt for an odd length or a
// character that is not a hex digit).
std::string to_hex(std::span<const std::uint8_t> bytes);
std::string to_hex(std::string_view text);
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text);

// A 32-bit register value in target byte order (little-endian), 8 hex digits.
std::string word_to_hex(std::uint32_t value);
std::optional<std::uint32_t> word_from_hex(std::string_view text);

// A number as the debugger writes addresses and lengths: big-endian hex, at most
// 32 bits. nullopt for an empty or bad text.
std::optional<std::uint32_t> parse_number(std::string_view text);

// Splits the protocol's byte stream into what it carries.
class PacketReader {
  public:
    struct Event {
        enum class Kind { packet, bad_checksum, interrupt, ack, nak };
        Kind kind;
        std::string payload; // unescaped, for packets
    };

    void feed(std::string_view bytes);
    std::optional<Event> next();

  private:
    void parse();

    std::string buffer_;
    std::deque<Event> events_;
};

} // namespace k60sim::tools::rsp
