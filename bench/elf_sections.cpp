/*
 * Reads a 32-bit ELF image through libelf to find how much flash and SRAM its sections take and
 * which functions push argument registers on entry. Both readers open the image with open_elf into
 * a local ElfFile, whose destructor releases it on return and on an exception alike. The results
 * are copied into plain values and so outlive the open file. Flash use is judged by the load
 * address and SRAM use by the run address, so a section copied to RAM at start-up counts in both
 * totals.
 */
#include "elf_sections.hpp"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace bench {
namespace {

constexpr std::uint32_t flash_end = 0x00080000; // 512 KB of program flash
constexpr std::uint32_t ram_start = 0x1FFF0000; // 128 KB of SRAM
constexpr std::uint32_t ram_end = 0x20010000;

bool in_flash(std::uint32_t address) {
    // Flash begins at address 0 and the address is unsigned, so the upper bound is enough.
    return address < flash_end;
}
bool in_ram(std::uint32_t address) {
    // The end is exclusive: 0x2000FFFF is in RAM, 0x20010000 is not.
    return address >= ram_start && address < ram_end;
}

// Owns the descriptor and the libelf handle. The defaults mark what has not been opened yet, so
// the destructor also copes with open_elf throwing halfway. Pass it by reference: a copy would
// release both a second time.
struct ElfFile {
    int fd = -1;
    Elf* elf = nullptr;
    ~ElfFile() {
        // The handle goes first, because libelf works through the descriptor.
        if (elf != nullptr) {
            elf_end(elf);
        }
        if (fd >= 0) {
            close(fd);
        }
    }
};

// The load address of a section: its run address moved by the offset between
// the physical and the virtual address of the segment that holds it.
std::uint32_t load_address(Elf* elf, const GElf_Shdr& header) {
    std::size_t count = 0;
    // Without readable program headers the section is taken to load where it runs.
    if (elf_getphdrnum(elf, &count) != 0) {
        return static_cast<std::uint32_t>(header.sh_addr);
    }
    for (std::size_t i = 0; i < count; ++i) {
        GElf_Phdr segment;
        if (gelf_getphdr(elf, static_cast<int>(i), &segment) == nullptr ||
            segment.p_type != PT_LOAD) {
            continue;
        }
        // The section has to lie inside the segment both in the file and in memory. One at
        // 0x1FFF0100, in a segment with virtual address 0x1FFF0000 and physical address 0x2000,
        // then loads at 0x2100.
        if (header.sh_offset >= segment.p_offset &&
            header.sh_offset + header.sh_size <= segment.p_offset + segment.p_filesz &&
            header.sh_addr >= segment.p_vaddr &&
            header.sh_addr + header.sh_size <= segment.p_vaddr + segment.p_memsz) {
            return static_cast<std::uint32_t>(header.sh_addr - segment.p_vaddr + segment.p_paddr);
        }
    }
    return static_cast<std::uint32_t>(header.sh_addr);
}

void open_elf(ElfFile& file, const std::string& path) {
    // libelf requires this call before elf_begin.
    if (elf_version(EV_CURRENT) == EV_NONE) {
        throw std::runtime_error("libelf is out of date");
    }
    file.fd = open(path.c_str(), O_RDONLY);
    if (file.fd < 0) {
        throw std::runtime_error(path + ": cannot open");
    }
    file.elf = elf_begin(file.fd, ELF_C_READ, nullptr);
    // Throwing here leaks nothing, since the caller's ElfFile already holds whatever was opened.
    if (file.elf == nullptr || elf_kind(file.elf) != ELF_K_ELF ||
        gelf_getclass(file.elf) != ELFCLASS32) {
        throw std::runtime_error(path + ": not a 32-bit ELF image");
    }
}

} // namespace

bool Section::runs_in_flash() const {
    return in_flash(address);
}
bool Section::runs_in_ram() const {
    return in_ram(address);
}

// Depends on where the bytes are stored, so code that runs in RAM but is loaded from flash counts,
// while a section without stored bytes gives 0.
std::uint32_t Section::flash_bytes() const {
    return has_bytes && in_flash(load) ? size : 0;
}

// Goes by the run address alone, so zero-initialised data counts although the image stores no
// bytes for it.
std::uint32_t Section::ram_bytes() const {
    return in_ram(address) ? size : 0;
}

std::vector<Section> read_sections(const std::string& path) {
    ElfFile file;
    open_elf(file, path);
    std::size_t names = 0;
    if (elf_getshdrstrndx(file.elf, &names) != 0) {
        throw std::runtime_error(path + ": no section names");
    }
    std::vector<Section> sections;
    for (Elf_Scn* scn = elf_nextscn(file.elf, nullptr); scn != nullptr;
         scn = elf_nextscn(file.elf, scn)) {
        GElf_Shdr header;
        // Sections without SHF_ALLOC, such as symbol tables and debug data, take no memory on the
        // chip.
        if (gelf_getshdr(scn, &header) == nullptr || (header.sh_flags & SHF_ALLOC) == 0 ||
            header.sh_size == 0) {
            continue;
        }
        const char* name = elf_strptr(file.elf, names, header.sh_name);
        Section section;
        section.name = name != nullptr ? name : "?";
        section.address = static_cast<std::uint32_t>(header.sh_addr);
        section.size = static_cast<std::uint32_t>(header.sh_size);
        section.has_bytes = header.sh_type != SHT_NOBITS;
        section.executable = (header.sh_flags & SHF_EXECINSTR) != 0;
        // A section without stored bytes has nothing to load, so its run address stands in.
        section.load = section.has_bytes ? load_address(file.elf, header) : section.address;
        sections.push_back(section);
    }
    // ELF does not require section headers to be in address order.
    std::sort(sections.begin(), sections.end(),
              [](const Section& a, const Section& b) { return a.address < b.address; });
    return sections;
}

// Goes through the symbol tables and, for each defined function, decodes the first halfword of its
// code. An image without a symbol table gives an empty map.
std::map<std::string, std::uint32_t> argument_save_bytes(const std::string& path) {
    ElfFile file;
    open_elf(file, path);
    std::map<std::string, std::uint32_t> saved;
    for (Elf_Scn* scn = elf_nextscn(file.elf, nullptr); scn != nullptr;
         scn = elf_nextscn(file.elf, scn)) {
        GElf_Shdr header;
        if (gelf_getshdr(scn, &header) == nullptr || header.sh_type != SHT_SYMTAB) {
            continue;
        }
        Elf_Data* symbols = elf_getdata(scn, nullptr);
        // An entry size of zero would divide by zero; it counts as an empty table.
        const auto count = header.sh_entsize != 0 ? header.sh_size / header.sh_entsize : 0;
        for (std::size_t i = 0; symbols != nullptr && i < count; ++i) {
            GElf_Sym symbol;
            if (gelf_getsym(symbols, static_cast<int>(i), &symbol) == nullptr ||
                GELF_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_shndx == SHN_UNDEF) {
                continue;
            }
            Elf_Scn* code = elf_getscn(file.elf, symbol.st_shndx);
            GElf_Shdr code_header;
            if (code == nullptr || gelf_getshdr(code, &code_header) == nullptr ||
                code_header.sh_type != SHT_PROGBITS) {
                continue;
            }
            Elf_Data* bytes = elf_getdata(code, nullptr);
            // Bit 0 of a Thumb function's symbol marks the instruction set and is not part of the
            // address: 0x0411 in a section at 0x0400 gives offset 0x10.
            const auto offset = (symbol.st_value & ~GElf_Addr{1}) - code_header.sh_addr;
            if (bytes == nullptr || offset + 2 > bytes->d_size) {
                continue;
            }
            const auto* data = static_cast<const std::uint8_t*>(bytes->d_buf);
            // Thumb instructions are stored with the low byte first.
            const unsigned halfword = data[offset] | static_cast<unsigned>(data[offset + 1]) << 8;
            // Thumb "push {registers}" without lr, of r0-r3 only.
            if ((halfword & 0xFFF0) == 0xB400 && (halfword & 0x0F) != 0) {
                const char* name = elf_strptr(file.elf, header.sh_link, symbol.st_name);
                // Each set bit is one register of four bytes: 0xB40F saves r0-r3, 16 bytes, and
                // 0xB40E saves r1-r3, 12 bytes. A later function of the same name replaces the
                // earlier entry.
                saved[name != nullptr ? name : "?"] =
                    4 * static_cast<std::uint32_t>(__builtin_popcount(halfword & 0x0F));
            }
        }
    }
    return saved;
}

std::uint32_t flash_bytes(const std::vector<Section>& sections) {
    std::uint32_t total = 0;
    for (const Section& s : sections) {
        total += s.flash_bytes();
    }
    return total;
}

std::uint32_t ram_bytes(const std::vector<Section>& sections) {
    std::uint32_t total = 0;
    for (const Section& s : sections) {
        total += s.ram_bytes();
    }
    return total;
}

} // namespace bench
