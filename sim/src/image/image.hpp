// A firmware image as read from a file: the bytes it stores at each load
// address, and the symbols of an ELF image. Where the bytes may go (flash or
// RAM) is the machine's business, not the loader's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace k60sim::image {

enum class Format { elf, raw_binary, intel_hex, motorola_srec };

const char* format_name(Format format);

// Bytes the image stores from `address` on (an ELF segment's file bytes at its
// load address, a run of records of a hex file).
struct Segment {
    std::uint32_t address = 0;
    std::vector<std::uint8_t> bytes;
};

struct Symbol {
    enum class Kind { function, code_label, object, absolute };
    std::string name;
    std::uint32_t address = 0; // Thumb functions without their bit 0
    std::uint32_t size = 0;
    Kind kind = Kind::object;
    int section = 0; // ELF section index (0 for absolute symbols)
    bool global = false;
};

// Address range of one executable ELF section: function_at stays inside it.
struct CodeSection {
    int index = 0;
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
};

struct Image {
    Format format = Format::raw_binary;
    std::vector<Segment> segments;
    std::vector<Symbol> symbols;
    std::vector<CodeSection> code_sections;
};

} // namespace k60sim::image
