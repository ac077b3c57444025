// What the two text formats (Intel HEX, Motorola S-record) share: lines of
// hexadecimal digits, and a builder that joins consecutive records into
// segments.
#pragma once

#include "image/image.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace k60sim::image {

// The non-empty lines of a text file, with their 1-based line numbers; a
// trailing carriage return is dropped.
struct TextLine {
    std::size_t number;
    std::string_view text;
};
std::vector<TextLine> text_lines(std::span<const std::uint8_t> bytes);

// The bytes spelled by `digits` (two hex digits each); nullopt if a character is
// not a hex digit or the count is odd.
std::optional<std::vector<std::uint8_t>> hex_bytes(std::string_view digits);

// Collects data records in file order; records that continue the previous one
// extend its segment.
class SegmentBuilder {
  public:
    // Throws Error, `where` before its reason, for a record that runs past the end of
    // the 32-bit address space.
    void add(std::uint64_t address, std::span<const std::uint8_t> data, std::string_view where);
    // The collected segments as an image of `format`; throws Error if no record
    // held data ("the `file_kind` file holds no data").
    Image take_image(Format format, std::string_view file_kind);

  private:
    std::vector<Segment> segments_;
};

} // namespace k60sim::image
