/*
 * Turns a file or a buffer into an Image, choosing the reader from the content first and the file
 * name last. A path is read whole under a size limit, then takes the same way as bytes already in
 * memory. There a forced raw format goes straight to the raw reader; otherwise the ELF magic is
 * tried, then text records, then the .bin extension. Errors thrown by the readers get the shown
 * file name put in front on their way out.
 */
#include "image/load_image.hpp"

#include "k60sim/error.hpp"
#include "k60sim/shown_value.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>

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
constexpr std::array<std::uint8_t, 3> utf8_byte_order_mark{0xEF, 0xBB, 0xBF};

// The size test comes first because std::equal would otherwise read past the end of a shorter
// `bytes`. An empty prefix matches anything.
bool starts_with(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> prefix) {
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// Taking an unsigned byte matters: std::isspace is undefined for negative values other than EOF,
// which a plain char above 0x7F could become.
bool is_space(std::uint8_t b) {
    return std::isspace(b) != 0;
}

// Hex and S-record files are plain text: every byte printable or white space.
bool is_text(std::span<const std::uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(),
                       [](std::uint8_t b) { return std::isprint(b) != 0 || is_space(b); });
}

// The two record formats by the start of a line: ':' or 'S' and a digit.
std::optional<Format> record_format(std::span<const std::uint8_t> line) {
    // Looks only at the first one or two bytes, so callers may pass everything from the line's
    // start to the end of the file.
    if (!line.empty() && line[0] == ':') {
        return Format::intel_hex;
    }
    if (line.size() >= 2 && (line[0] == 'S' || line[0] == 's') && std::isdigit(line[1]) != 0) {
        return Format::motorola_srec;
    }
    return std::nullopt;
}

// The format of a text of records: that of its first visible line; for a text
// file, else that of the first line that starts like a record (the lines before
// it are then refused by the reader, with their number).
std::optional<Format> text_format(std::span<const std::uint8_t> bytes) {
    const auto first = std::find_if_not(bytes.begin(), bytes.end(), is_space);
    // Tried before is_text, so a record file with a stray binary byte further on still goes to its
    // reader. If there is nothing but white space the span is empty and no format is found.
    if (auto format = record_format({first, bytes.end()})) {
        return format;
    }
    if (!is_text(bytes)) {
        return std::nullopt;
    }
    for (auto line = bytes.begin(); line != bytes.end();) {
        line = std::find_if_not(line, bytes.end(), is_space);
        if (auto format = record_format({line, bytes.end()})) {
            return format;
        }
        // Stops on the newline itself, which the next pass skips as white space. Each pass starts
        // from a visible character or the end, so the loop always moves on and finishes.
        line = std::find(line, bytes.end(), '\n');
    }
    return std::nullopt;
}

bool named_bin(const std::string& name) {
    std::string ending = std::filesystem::path(name).extension().string();
    std::transform(ending.begin(), ending.end(), ending.begin(),
                   [](char c) { return static_cast<char>(std::tolower(c)); });
    return ending == ".bin";
}

Image read_by_content(std::span<const std::uint8_t> bytes, const std::string& name) {
    // A file cut inside the magic number is a truncated ELF file too.
    if (starts_with(elf_magic, bytes.first(std::min(bytes.size(), elf_magic.size())))) {
        return read_elf(bytes);
    }
    // The byte order mark is dropped only for the text formats; a raw binary that happens to begin
    // with these bytes keeps them.
    const bool marked = starts_with(bytes, utf8_byte_order_mark);
    const std::span<const std::uint8_t> text =
        marked ? bytes.subspan(utf8_byte_order_mark.size()) : bytes;
    if (const auto format = text_format(text)) {
        return *format == Format::intel_hex ? read_intel_hex(text) : read_motorola_srec(text);
    }
    // The name counts only once the content has matched nothing, so a .bin file that holds Intel
    // HEX records is read as Intel HEX unless the raw format is asked for.
    if (named_bin(name)) {
        return read_raw_binary(bytes);
    }
    if (marked || is_text(bytes)) {
        throw Error("a text file that holds neither Intel HEX (\":...\") nor S-records "
                    "(\"S0...\")");
    }
    throw Error("not an ELF, Intel HEX or S-record file; to run its bytes as a raw binary "
                "image, name it *.bin or say --format bin");
}

} // namespace

Image load_image_bytes(std::span<const std::uint8_t> bytes, const std::string& name,
                       LoadFormat format) {
    const std::string shown = shown_path(name);
    // Has to precede the choice of format: zero bytes count as a prefix of the ELF magic and would
    // be reported as a truncated ELF file.
    if (bytes.empty()) {
        throw Error(shown + ": the image file is empty");
    }
    try {
        return format == LoadFormat::raw_binary ? read_raw_binary(bytes)
                                                : read_by_content(bytes, name);
    } catch (const Error& e) {
        throw Error(shown + ": " + e.what());
    }
}

namespace {

std::string megabytes(std::size_t bytes) {
    return std::to_string(bytes / (1024 * 1024)) + " MiB";
}

// The whole file, refused if it is (or, for a stream, grows) larger than any image.
std::vector<std::uint8_t> read_bounded(const std::string& path, const std::string& shown) {
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
        throw Error(shown + ": a directory, not an image file");
    }
    // Only a regular file has a size to test in advance. For a pipe, or if the size query fails,
    // the limit inside the read loop does the work.
    const bool regular = std::filesystem::is_regular_file(path, error);
    if (regular) {
        const auto size = std::filesystem::file_size(path, error);
        if (!error && size > largest_image_file) {
            throw Error(shown + ": more than " + megabytes(largest_image_file) + " (" +
                        std::to_string(size) +
                        " bytes), not an image for the K60 (its flash and RAM hold 640 KB)");
        }
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw Error(shown + ": cannot open the image file (missing or unreadable)");
    }
    std::vector<std::uint8_t> bytes;
    std::array<char, 64 * 1024> chunk{};
    while (file) {
        file.read(chunk.data(), chunk.size());
        // The last read usually comes up short and sets the stream's fail state, but gcount still
        // tells what arrived. A file of 100000 bytes comes as 65536 and then 34464, and both are
        // appended before the loop condition is tested again.
        const auto got = static_cast<std::size_t>(file.gcount());
        // Tested before the insert, so the buffer never grows past the limit even if the stream
        // has no end.
        if (bytes.size() + got > largest_image_file) {
            throw Error(shown + ": more than " + megabytes(largest_image_file) +
                        (regular ? std::string(" (it grew while read)") : " and not ended") +
                        ", not an image for the K60 (its flash and RAM hold 640 KB)");
        }
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
    }
    // Reaching the end also leaves the stream failed, so only bad(), a real read error, is treated
    // as one.
    if (file.bad()) {
        throw Error(shown + ": cannot read the image file");
    }
    return bytes;
}

} // namespace

Image load_image_file(const std::string& path, LoadFormat format) {
    // read_bounded puts the name into its own messages and runs outside the try block of
    // load_image_bytes, so the name is not added twice.
    return load_image_bytes(read_bounded(path, shown_path(path)), path, format);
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
    // The image is placed at address 0, where its first 8 bytes become the stack pointer and reset
    // entries.
    image.segments.push_back({0x00000000, {bytes.begin(), bytes.end()}});
    return image;
}

} // namespace k60sim::image
