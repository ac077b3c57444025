// Reads an image file of any of the four formats, chosen by its content.
#pragma once

#include "image/image.hpp"

#include "k60sim/types.hpp"

#include <cstdint>
#include <span>
#include <string>

namespace k60sim::image {

// Throws k60sim::Error, one line starting with the path, for a missing, empty,
// truncated, corrupt or oversized file, for one of no known format (unless it is
// named *.bin or `format` says raw binary) and for an ELF file that is not
// 32-bit little-endian ARM.
Image load_image_file(const std::string& path, LoadFormat format = LoadFormat::by_content);

// The same for bytes already in memory (`name` goes in the messages and decides
// on *.bin).
Image load_image_bytes(std::span<const std::uint8_t> bytes, const std::string& name,
                       LoadFormat format = LoadFormat::by_content);

// No image for the K60 comes near this (its flash and RAM hold 640 KB): a file
// larger is refused before it is read, a stream once it has given this much.
constexpr std::size_t largest_image_file = 64 * 1024 * 1024;

// One reader per format; each throws k60sim::Error with a message that does not
// yet name the file.
Image read_elf(std::span<const std::uint8_t> bytes);
Image read_intel_hex(std::span<const std::uint8_t> bytes);
Image read_motorola_srec(std::span<const std::uint8_t> bytes);
Image read_raw_binary(std::span<const std::uint8_t> bytes);

} // namespace k60sim::image
