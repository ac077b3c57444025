// ElfFile, read with libelf.
#include "elf_file.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace {

// Copies a 32-bit ARM ELF file into plain vectors of sections and symbols while an ElfFile is
// constructed; later queries search those copies and do not return to the file. Load segments are
// gathered first because they decide where a section's bytes are stored, then symbols are taken as
// the section walk meets a symbol table. Position carries meaning: a section sits at its ELF index
// and a symbol one below its own, which relocations_of relies on. ElfHandle ends the libelf handle
// before closing its descriptor, also when fail throws.
struct ElfHandle {
    int fd = -1;
    Elf* elf = nullptr;
    ~ElfHandle() {
        if (elf != nullptr) {
            elf_end(elf);
        }
        if (fd >= 0) {
            close(fd);
        }
    }
};

[[noreturn]] void fail(const std::string& path, const std::string& what) {
    throw std::runtime_error(path + ": " + what);
}

} // namespace

std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error(path + ": cannot open");
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

ElfFile::ElfFile(const std::string& path) : path_(path) {
    // libelf needs this call before elf_begin, which otherwise fails.
    if (elf_version(EV_CURRENT) == EV_NONE) {
        fail(path, "libelf is out of date");
    }
    ElfHandle handle;
    handle.fd = open(path.c_str(), O_RDONLY);
    if (handle.fd < 0) {
        fail(path, "cannot open");
    }
    handle.elf = elf_begin(handle.fd, ELF_C_READ, nullptr);
    if (handle.elf == nullptr || elf_kind(handle.elf) != ELF_K_ELF) {
        fail(path, "not an ELF file");
    }
    GElf_Ehdr header;
    // The casts to 32 bits further down lose nothing because files of the 64-bit class are turned
    // away here.
    if (gelf_getehdr(handle.elf, &header) == nullptr || header.e_ident[EI_CLASS] != ELFCLASS32 ||
        header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_machine != EM_ARM) {
        fail(path, "not a 32-bit little-endian ARM ELF file");
    }

    std::vector<GElf_Phdr> segments;
    std::size_t segment_count = 0;
    elf_getphdrnum(handle.elf, &segment_count);
    for (std::size_t i = 0; i < segment_count; ++i) {
        GElf_Phdr segment;
        if (gelf_getphdr(handle.elf, static_cast<int>(i), &segment) != nullptr &&
            segment.p_type == PT_LOAD) {
            segments.push_back(segment);
        }
    }

    std::size_t names_index = 0;
    if (elf_getshdrstrndx(handle.elf, &names_index) != 0) {
        fail(path, "no section name table");
    }
    // elf_nextscn starts at section 1, so without this entry a section's position would be one
    // less than the index by which symbols and relocation sections refer to it.
    sections_.emplace_back(); // index 0, the null section
    for (Elf_Scn* scn = elf_nextscn(handle.elf, nullptr); scn != nullptr;
         scn = elf_nextscn(handle.elf, scn)) {
        GElf_Shdr shdr;
        gelf_getshdr(scn, &shdr);
        ElfSection section;
        const char* name = elf_strptr(handle.elf, names_index, shdr.sh_name);
        section.name = name != nullptr ? name : "";
        section.type = shdr.sh_type;
        section.flags = static_cast<std::uint32_t>(shdr.sh_flags);
        section.address = static_cast<std::uint32_t>(shdr.sh_addr);
        section.load_address = section.address;
        section.size = static_cast<std::uint32_t>(shdr.sh_size);
        section.link = shdr.sh_link;
        section.info = shdr.sh_info;
        // A SHT_NOBITS section has a size in memory but no contents in the file, so its bytes stay
        // empty and its load address stays equal to its run address.
        if (shdr.sh_type != SHT_NOBITS && shdr.sh_size != 0) {
            Elf_Data* data = elf_rawdata(scn, nullptr);
            if (data == nullptr || data->d_size != shdr.sh_size) {
                fail(path, "cannot read section " + section.name);
            }
            const auto* bytes = static_cast<const std::uint8_t*>(data->d_buf);
            section.bytes.assign(bytes, bytes + data->d_size);
            for (const GElf_Phdr& segment : segments) {
                // Sections are matched to segments by file offset. With p_offset 0x1000 and
                // p_paddr 0x800, a section at file offset 0x1020 gets load address 0x820.
                if (shdr.sh_offset >= segment.p_offset &&
                    shdr.sh_offset + shdr.sh_size <= segment.p_offset + segment.p_filesz) {
                    section.load_address = static_cast<std::uint32_t>(
                        segment.p_paddr + shdr.sh_offset - segment.p_offset);
                }
            }
        }
        sections_.push_back(std::move(section));

        if (shdr.sh_type == SHT_SYMTAB) {
            Elf_Data* data = elf_getdata(scn, nullptr);
            const std::size_t count = shdr.sh_entsize != 0 ? shdr.sh_size / shdr.sh_entsize : 0;
            // Entry 0 is the reserved null symbol; skipping it puts ELF symbol n at symbols_[n -
            // 1].
            for (std::size_t i = 1; i < count; ++i) {
                GElf_Sym sym;
                if (gelf_getsym(data, static_cast<int>(i), &sym) == nullptr) {
                    fail(path, "cannot read symbol " + std::to_string(i));
                }
                const char* symbol_name = elf_strptr(handle.elf, shdr.sh_link, sym.st_name);
                symbols_.push_back({symbol_name != nullptr ? symbol_name : "",
                                    static_cast<std::uint32_t>(sym.st_value),
                                    static_cast<std::uint32_t>(sym.st_size),
                                    static_cast<std::uint8_t>(GELF_ST_TYPE(sym.st_info)),
                                    sym.st_shndx});
            }
        }
    }
}

// The first section of that name wins, and nullptr means there is none. The pointer refers into
// sections_, so it must not outlive this object.
const ElfSection* ElfFile::section(const std::string& name) const {
    for (const ElfSection& section : sections_) {
        if (section.name == name) {
            return &section;
        }
    }
    return nullptr;
}

std::optional<ElfSymbol> ElfFile::symbol(const std::string& name) const {
    for (const ElfSymbol& symbol : symbols_) {
        if (symbol.name == name) {
            return symbol;
        }
    }
    return std::nullopt;
}

std::uint32_t ElfFile::address_of(const std::string& name) const {
    const std::optional<ElfSymbol> found = symbol(name);
    if (!found) {
        fail(path_, "no symbol " + name);
    }
    return found->value;
}

// Looks up one byte at a time, so a range may run across neighbouring sections. A length of 0
// gives an empty vector.
std::vector<std::uint8_t> ElfFile::stored_bytes(std::uint32_t address, std::size_t length) const {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint32_t at = address + static_cast<std::uint32_t>(i);
        bool stored = false;
        for (const ElfSection& section : sections_) {
            // Sections that take no memory at run time, such as symbol tables, normally have
            // address 0 and would match low flash addresses without the SHF_ALLOC test.
            // Subtracting before comparing avoids a sum that could wrap past 32 bits.
            if ((section.flags & SHF_ALLOC) != 0 && !section.bytes.empty() &&
                at >= section.load_address && at - section.load_address < section.size) {
                bytes.push_back(section.bytes[at - section.load_address]);
                stored = true;
                break;
            }
        }
        if (!stored) {
            fail(path_, "the image stores nothing at " + std::to_string(at));
        }
    }
    return bytes;
}

std::uint32_t ElfFile::stored_word(std::uint32_t address) const {
    const std::vector<std::uint8_t> b = stored_bytes(address, 4);
    // Little-endian: the bytes F8 FF 00 20 give 0x2000FFF8.
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

std::vector<ElfRelocation> ElfFile::relocations_of(std::size_t index) const {
    std::vector<ElfRelocation> relocations;
    for (const ElfSection& section : sections_) {
        // In a SHT_REL section, sh_info is the index of the section to be patched.
        if (section.type != SHT_REL || section.info != index) {
            continue;
        }
        for (std::size_t at = 0; at + 8 <= section.bytes.size(); at += 8) {
            auto word = [&](std::size_t offset) {
                return static_cast<std::uint32_t>(section.bytes[offset]) |
                       static_cast<std::uint32_t>(section.bytes[offset + 1]) << 8 |
                       static_cast<std::uint32_t>(section.bytes[offset + 2]) << 16 |
                       static_cast<std::uint32_t>(section.bytes[offset + 3]) << 24;
            };
            const std::uint32_t info = word(at + 4);
            // The info word holds the symbol index above an 8-bit type: 0x0000050A is symbol 5,
            // type 10.
            const std::uint32_t symbol_index = info >> 8;
            std::string name = symbol_index != 0 && symbol_index <= symbols_.size()
                                   ? symbols_[symbol_index - 1].name
                                   : "";
            if (name.empty() && symbol_index != 0 && symbol_index <= symbols_.size()) {
                // A section symbol: name it by its section.
                const std::uint16_t target = symbols_[symbol_index - 1].section;
                name = target < sections_.size() ? sections_[target].name : "";
            }
            // The symbol is kept by name, not index, so relocations from two files that number
            // their symbols differently can still compare equal.
            relocations.push_back({word(at), info & 0xFFu, name});
        }
    }
    return relocations;
}
