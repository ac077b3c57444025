/*
 * Turns outgoing payloads into escaped, checksummed packets and incoming bytes into a queue of
 * events. feed() appends to a buffer, parse() moves what is complete into the queue, and next()
 * hands it out in arrival order; an unfinished packet stays buffered for a later feed(). Both
 * directions take the checksum over the escaped bytes, so escaping comes before it on the way out
 * and unescaping after it on the way in.
 */
#include "tools/gdb/rsp_packet.hpp"

#include "k60sim/hex_digit.hpp"

#include <charconv>

namespace k60sim::tools::rsp {
namespace {

constexpr char hex_digits[] = "0123456789abcdef";
constexpr char escape_byte = '}';

std::string unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The byte after '}' was XORed with 0x20, so '}' 0x03 gives back '#' (0x23). A '}' at the
        // very end has nothing to restore and is kept as it is.
        if (text[i] == escape_byte && i + 1 < text.size()) {
            out += static_cast<char>(text[++i] ^ 0x20);
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace

std::uint8_t checksum(std::string_view bytes) {
    unsigned sum = 0;
    for (char c : bytes) {
        sum += static_cast<unsigned char>(c);
    }
    return static_cast<std::uint8_t>(sum & 0xFF);
}

std::string frame(std::string_view payload) {
    std::string body;
    body.reserve(payload.size());
    for (char c : payload) {
        if (c == '$' || c == '#' || c == escape_byte || c == '*') {
            body += escape_byte;
            body += static_cast<char>(c ^ 0x20);
        } else {
            body += c;
        }
    }
    // Summed over the escaped body, as the receiver sums what it sees on the line. "OK" gives 0x4F
    // + 0x4B = 0x9A, so the packet is "$OK#9a".
    const std::uint8_t sum = checksum(body);
    std::string packet = "$" + body + "#";
    packet += hex_digits[sum >> 4];
    packet += hex_digits[sum & 0xF];
    return packet;
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t byte : bytes) {
        text += hex_digits[byte >> 4];
        text += hex_digits[byte & 0xF];
    }
    return text;
}

std::string to_hex(std::string_view text) {
    return to_hex(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text) {
    // Empty text passes and gives an empty vector, not nullopt.
    if (text.size() % 2 != 0) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = hex_digit_value(text[i]);
        const int low = hex_digit_value(text[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return bytes;
}

std::string word_to_hex(std::uint32_t value) {
    // Lowest byte first: 0x20001000 becomes "00100020".
    const std::uint8_t bytes[4] = {
        static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
        static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    return to_hex(bytes);
}

std::optional<std::uint32_t> word_from_hex(std::string_view text) {
    const auto bytes = from_hex(text);
    if (!bytes || bytes->size() != 4) {
        return std::nullopt;
    }
    // Widened before the shift: a bare uint8_t would be promoted to int, and a top byte of 0x80 or
    // more would reach its sign bit.
    return std::uint32_t((*bytes)[0]) | std::uint32_t((*bytes)[1]) << 8 |
           std::uint32_t((*bytes)[2]) << 16 | std::uint32_t((*bytes)[3]) << 24;
}

std::optional<std::uint32_t> parse_number(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    // from_chars stops quietly at the first character it cannot use, so "0x10" would pass as 0
    // without the check of `end`. Nine digits such as "100000000" fail as out of range.
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

void PacketReader::feed(std::string_view bytes) {
    buffer_.append(bytes);
    parse();
}

std::optional<PacketReader::Event> PacketReader::next() {
    if (events_.empty()) {
        return std::nullopt;
    }
    Event event = std::move(events_.front());
    events_.pop_front();
    return event;
}

// On return the buffer is either empty or starts with the '$' of an unfinished packet.
void PacketReader::parse() {
    std::size_t i = 0;
    while (i < buffer_.size()) {
        const char c = buffer_[i];
        if (c == '+') {
            events_.push_back({Event::Kind::ack, {}});
            ++i;
            continue;
        }
        if (c == '-') {
            events_.push_back({Event::Kind::nak, {}});
            ++i;
            continue;
        }
        if (c == interrupt_byte) {
            events_.push_back({Event::Kind::interrupt, {}});
            ++i;
            continue;
        }
        if (c != '$') {
            ++i; // noise between packets
            continue;
        }
        const std::size_t hash = buffer_.find('#', i + 1);
        if (hash == std::string::npos && buffer_.size() - i > max_packet_bytes) {
            // No debugger sends a packet this long: drop it rather than grow.
            events_.push_back({Event::Kind::bad_checksum, {}});
            i = buffer_.size();
            break;
        }
        // Both checksum digits must be there. After "$OK#9" the '#' is at 3 and 3 + 2 >= 5, so the
        // packet waits; one more byte completes it.
        if (hash == std::string::npos || hash + 2 >= buffer_.size()) {
            break; // wait for the rest of the packet
        }
        const std::string_view body(buffer_.data() + i + 1, hash - i - 1);
        const int high = hex_digit_value(buffer_[hash + 1]);
        const int low = hex_digit_value(buffer_[hash + 2]);
        if (high < 0 || low < 0 || checksum(body) != (high << 4 | low)) {
            events_.push_back({Event::Kind::bad_checksum, {}});
        } else {
            events_.push_back({Event::Kind::packet, unescape(body)});
        }
        i = hash + 3;
    }
    buffer_.erase(0, i);
}

} // namespace k60sim::tools::rsp
