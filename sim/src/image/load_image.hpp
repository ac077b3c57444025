// Reads an image file of any of the four formats, chosen by its content.
#pragma once

#include "image/image.hpp"

#include <cstdint>
#include <span>
#include <string>

namespace k60sim::image {

// Throws k60sim::Error, one line starting with the path, for a missing, empty,
// truncated or corrupt file and for an ELF file that is not 32-bit
// little-endian ARM.
Image load_image_file(const std::string& path);

// The same for bytes already in memory (`name` goes in the messages).
Image load_image_bytes(std::span<const std::uint8_t> bytes, const std::string& name);

// One reader per format; each throws k60sim::Error with a message that does not
// yet name the file.
Image read_elf(std::span<const std::uint8_t> bytes);
Image read_intel_hex(std::span<const std::uint8_t> bytes);
Image read_motorola_srec(std::span<const std::uint8_t> bytes);
Image read_raw_binary(std::span<const std::uint8_t> bytes);

} // namespace k60sim::image
