// A read-only view of an ARM ELF file (linked image or relocatable object), as
// far as the image checks need it: sections, load segments, symbols, relocations.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct ElfSection {
    std::string name;
    std::uint32_t type = 0;
    std::uint32_t flags = 0;
    std::uint32_t address = 0;      // run address (VMA)
    std::uint32_t load_address = 0; // where the image stores it (LMA); = address if not loaded
    std::uint32_t size = 0;
    std::uint32_t link = 0;
    std::uint32_t info = 0;
    std::vector<std::uint8_t> bytes; // empty for sections without file contents
};

struct ElfSymbol {
    std::string name;
    std::uint32_t value = 0;
    std::uint32_t size = 0;
    std::uint8_t type = 0;
    std::uint16_t section = 0; // section index; 0 = undefined
};

struct ElfRelocation {
    std::uint32_t offset;
    std::uint32_t type;
    std::string symbol;
    friend bool operator==(const ElfRelocation&, const ElfRelocation&) = default;
};

class ElfFile {
  public:
    // Throws std::runtime_error (one line) if the file cannot be read or is not a
    // 32-bit little-endian ARM ELF file.
    explicit ElfFile(const std::string& path);

    const std::vector<ElfSection>& sections() const { return sections_; }
    const std::vector<ElfSymbol>& symbols() const { return symbols_; }
    const ElfSection* section(const std::string& name) const;
    std::optional<ElfSymbol> symbol(const std::string& name) const;
    // The symbol's value; throws if there is no such symbol.
    std::uint32_t address_of(const std::string& name) const;

    // `length` bytes that the image stores at load address `address`; throws if
    // any of them is not stored.
    std::vector<std::uint8_t> stored_bytes(std::uint32_t address, std::size_t length) const;
    std::uint32_t stored_word(std::uint32_t address) const;

    // The relocations that apply to the section at `index`, in file order.
    std::vector<ElfRelocation> relocations_of(std::size_t index) const;

  private:
    std::string path_;
    std::vector<ElfSection> sections_;
    std::vector<ElfSymbol> symbols_;
};

// The whole contents of a file; throws if it cannot be read.
std::vector<std::uint8_t> read_file(const std::string& path);
