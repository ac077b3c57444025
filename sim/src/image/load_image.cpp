#include "image/load_image.hpp"

#include "k60sim/machine.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace k60sim::image {

const char* format_name(Format format) {
    switch (format) {
    case Format::elf:
        return "ELF";
    case Format::raw_binary:
        return "raw binary";
    case Format::intel_hex:
        return "Intel HEX";
    case Format::motorola_srec:
        return "Motorola S-record";
    }
    return "unknown";
}

namespace {

constexpr std::array<std::uint8_t, 4> elf_magic{0x7F, 'E', 'L', 'F'};

bool starts_with_elf_magic(std::span<const std::uint8_t> bytes) {
    const std::size_t n = std::min(bytes.size(), elf_magic.size());
    return std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n),
                      elf_magic.begin());
}

// The first character that is not white space, or 0.
std::uint8_t first_visible(std::span<const std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) {
        if (!std::isspace(b)) {
            return b;
        }
    }
    return 0;
}

// Hex and S-record files are plain text: every byte printable or white space.
bool is_text(std::span<const std::uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(),
                       [](std::uint8_t b) { return std::isprint(b) || std::isspace(b); });
}

Format detect(std::span<const std::uint8_t> bytes) {
    if (starts_with_elf_magic(bytes)) {
        return Format::elf;
    }
    if (is_text(bytes)) {
        const std::uint8_t first = first_visible(bytes);
        if (first == ':') {
            return Format::intel_hex;
        }
        if (first == 'S') {
            return Format::motorola_srec;
        }
    }
    return Format::raw_binary;
}

} // namespace

Image load_image_bytes(std::span<const std::uint8_t> bytes, const std::string& name) {
    if (bytes.empty()) {
        throw Error(name + ": the image file is empty");
    }
    try {
        switch (detect(bytes)) {
        case Format::elf:
            return read_elf(bytes);
        case Format::intel_hex:
            return read_intel_hex(bytes);
        case Format::motorola_srec:
            return read_motorola_srec(bytes);
        case Format::raw_binary:
            return read_raw_binary(bytes);
        }
    } catch (const Error& e) {
        throw Error(name + ": " + e.what());
    }
    throw Error(name + ": unknown image format");
}

Image load_image_file(const std::string& path) {
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
        throw Error(path + ": a directory, not an image file");
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw Error(path + ": cannot open the image file (missing or unreadable)");
    }
    std::vector<std::uint8_t> bytes;
    try {
        bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        throw Error(path + ": cannot read the image file");
    }
    if (file.bad()) {
        throw Error(path + ": cannot read the image file");
    }
    return load_image_bytes(bytes, path);
}

Image read_raw_binary(std::span<const std::uint8_t> bytes) {
    // The core needs the stack pointer and the reset entry before anything else.
    if (bytes.size() < 8) {
        throw Error("truncated: a raw image needs at least the 8 bytes of the stack pointer and "
                    "reset entries, this one has " +
                    std::to_string(bytes.size()));
    }
    Image image;
    image.format = Format::raw_binary;
    image.segments.push_back({0x00000000, {bytes.begin(), bytes.end()}});
    return image;
}

} // namespace k60sim::image
