// The allocated sections of a K60 ELF image and where their bytes live: program
// flash, SRAM, or both (code and data copied from flash to RAM at start-up).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace bench {

struct Section {
    std::string name;
    std::uint32_t address = 0; // where it runs (VMA)
    std::uint32_t load = 0;    // where its bytes are stored (LMA)
    std::uint32_t size = 0;
    bool has_bytes = false; // stored in the image (not NOLOAD / .bss)
    bool executable = false;

    bool runs_in_flash() const;
    bool runs_in_ram() const;
    // Bytes it takes in program flash: the section itself, or its load image.
    std::uint32_t flash_bytes() const;
    // Bytes it takes in SRAM at run time.
    std::uint32_t ram_bytes() const;
};

// Every allocated section of a non-zero size, in address order. Throws
// std::runtime_error (one line) for a file that is not a 32-bit ELF image.
std::vector<Section> read_sections(const std::string& path);

// Functions whose first instruction saves argument registers below their frame
// (the prologue of a variadic function: "push {r0-r3}"), with the bytes it
// saves. GCC's stack-use reports leave these bytes out.
std::map<std::string, std::uint32_t> argument_save_bytes(const std::string& path);

std::uint32_t flash_bytes(const std::vector<Section>& sections);
std::uint32_t ram_bytes(const std::vector<Section>& sections);

} // namespace bench
