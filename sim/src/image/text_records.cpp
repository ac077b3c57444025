/*
 * Turns the bytes of a text file into data segments in steps that a format reader chains. The
 * bytes are split into trimmed lines, a line's digits are decoded, and each record's address and
 * payload go to a SegmentBuilder, which take_image() finally empties into an Image. Malformed
 * digits come back as nullopt for the caller to report; an address out of range or a lack of data
 * throws here.
 */
#include "image/text_records.hpp"

#include "k60sim/error.hpp"
#include "k60sim/hex_digit.hpp"
#include "text/hex_text.hpp"

#include <cstdio>

namespace k60sim::image {

std::vector<TextLine> text_lines(std::span<const std::uint8_t> bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::vector<TextLine> lines;
    std::size_t number = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        // Blank lines are counted although they are not returned, so messages give the line's real
        // position in the file.
        ++number;
        std::string_view line = text.substr(start, end - start);
        while (!line.empty() &&
               (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
            line.remove_suffix(1);
        }
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            line.remove_prefix(1);
        }
        if (!line.empty()) {
            // The view points into `bytes`, so that buffer must outlive the returned lines.
            lines.push_back({number, line});
        }
        start = end + 1;
    }
    return lines;
}

namespace {

std::optional<std::uint8_t> hex_digit(char c) {
    const int value = hex_digit_value(c);
    return value < 0 ? std::nullopt : std::optional(static_cast<std::uint8_t>(value));
}

} // namespace

std::optional<std::vector<std::uint8_t>> hex_bytes(std::string_view digits) {
    // Tested first because the loop reads digits[i + 1]; empty input passes and gives an empty
    // vector.
    if (digits.size() % 2 != 0) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(digits.size() / 2);
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const auto high = hex_digit(digits[i]);
        const auto low = hex_digit(digits[i + 1]);
        if (!high || !low) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<std::uint8_t>((*high << 4) | *low));
    }
    return bytes;
}

void SegmentBuilder::add(std::uint64_t address, std::span<const std::uint8_t> data,
                         std::string_view where) {
    if (data.empty()) {
        return;
    }
    // A record may end exactly at the limit: one byte at 0xFFFFFFFF sums to 0x1'0000'0000 and
    // passes.
    if (address + data.size() > 0x1'0000'0000ULL) {
        throw Error(std::string(where) + "a record at " + hex(address, 8) +
                    " runs past the end of the " + "32-bit address space");
    }
    if (!segments_.empty()) {
        Segment& last = segments_.back();
        // Only the latest segment is compared: 16 bytes at 0x100 are extended by a record at
        // 0x110, while one at 0x120 starts a new segment.
        if (last.address + last.bytes.size() == address) {
            last.bytes.insert(last.bytes.end(), data.begin(), data.end());
            return;
        }
    }
    segments_.push_back({static_cast<std::uint32_t>(address), {data.begin(), data.end()}});
}

Image SegmentBuilder::take_image(Format format, std::string_view file_kind) {
    if (segments_.empty()) {
        throw Error("the " + std::string(file_kind) + " file holds no data");
    }
    Image image;
    image.format = format;
    image.segments = std::move(segments_);
    return image;
}

} // namespace k60sim::image
