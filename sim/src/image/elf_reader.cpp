// ELF images through libelf: PT_LOAD segments at their load (physical) address,
// only their file bytes (the rest of a segment's memory size is zero-initialised
// data that the start-up code clears, not image content), and the symbols of
// .symtab for the machine's diagnostics and for calls by name.
#include "image/load_image.hpp"

#include "k60sim/error.hpp"

#include <gelf.h>
#include <libelf.h>

#include <memory>
#include <string_view>

namespace k60sim::image {

namespace {

// The unique_ptr runs this on each way out of read_elf, including a throw from one of the checks.
// elf_end also frees what libelf handed out for the file, such as the symbol data and name
// strings, so anything kept in the Image has to be copied before then.
struct ElfCloser {
    void operator()(Elf* elf) const { elf_end(elf); }
};
using ElfHandle = std::unique_ptr<Elf, ElfCloser>;

// With -1 libelf gives the text of its most recent error, so call this straight after the call
// that failed, before another libelf call can replace that error.
std::string libelf_reason() {
    const char* message = elf_errmsg(-1);
    return message ? message : "unknown libelf error";
}

// ARM's mapping symbols ($a, $t, $d and their suffixed forms) mark code and
// data inside a section; they name nothing.
bool is_mapping_symbol(std::string_view name) {
    // "$t" and "$t.12" match; "$table" does not, because its third character is not a dot.
    return name.size() >= 2 && name[0] == '$' &&
           (name[1] == 'a' || name[1] == 't' || name[1] == 'd') &&
           (name.size() == 2 || name[2] == '.');
}

// What can be told from the bytes before libelf sees them.
void check_identification(std::span<const std::uint8_t> bytes) {
    // The indexes read below all lie inside the EI_NIDENT bytes, so this test has to come first. A
    // file cut inside its magic number, say after 3 bytes, also ends here, since read_by_content
    // passes it on as ELF.
    if (bytes.size() < EI_NIDENT) {
        throw Error("truncated ELF file: " + std::to_string(bytes.size()) +
                    " bytes, not even the identification");
    }
    const auto byte = [&](std::size_t index) { return std::to_string(bytes[index]); };
    // The other valid class gets its own message before the general test, so that an intact file
    // for another machine is not reported as corrupt. The data encoding below is handled the same
    // way.
    if (bytes[EI_CLASS] == ELFCLASS64) {
        throw Error("wrong architecture: a 64-bit ELF file, the K60 needs 32-bit ARM");
    }
    if (bytes[EI_CLASS] != ELFCLASS32) {
        throw Error("corrupt ELF identification: ELF class " + byte(EI_CLASS) +
                    " (byte 4) is neither 1 (32-bit) nor 2 (64-bit)");
    }
    if (bytes[EI_DATA] == ELFDATA2MSB) {
        throw Error("wrong architecture: a big-endian ELF file, the K60 needs little-endian ARM");
    }
    if (bytes[EI_DATA] != ELFDATA2LSB) {
        throw Error("corrupt ELF identification: ELF data encoding " + byte(EI_DATA) +
                    " (byte 5) is neither 1 (little-endian) nor 2 (big-endian)");
    }
    if (bytes[EI_VERSION] != EV_CURRENT) {
        throw Error("corrupt ELF identification: ELF identification version " + byte(EI_VERSION) +
                    " (byte 6), not 1");
    }
    // Elf32_Ehdr is the right measure only now that the class is known to be 32-bit. A file of 20
    // bytes passes the first size test and is refused here, as the header takes 52.
    if (bytes.size() < sizeof(Elf32_Ehdr)) {
        throw Error("truncated ELF file: " + std::to_string(bytes.size()) +
                    " bytes, the header alone needs " + std::to_string(sizeof(Elf32_Ehdr)));
    }
}

// Checks the header as a whole before any table is walked. The extents of both tables are tested
// before machine and type, so a cut file is reported as truncated even if it was also built for
// another processor.
void check_header(Elf* elf, std::span<const std::uint8_t> bytes) {
    GElf_Ehdr header;
    if (elf_kind(elf) != ELF_K_ELF || gelf_getehdr(elf, &header) == nullptr) {
        throw Error("truncated or corrupt ELF header: " + libelf_reason());
    }
    if (header.e_version != EV_CURRENT) {
        throw Error("corrupt ELF header: ELF header version " + std::to_string(header.e_version) +
                    ", not 1");
    }
    const std::uint64_t size = bytes.size();
    // The offset comes from a 32-bit field and the product from two 16-bit ones, so the 64-bit sum
    // cannot wrap. With e_phoff 52 and 3 entries of 32 bytes the table ends at 148: a file of 148
    // bytes passes, one of 147 is refused.
    if (header.e_phoff + std::uint64_t{header.e_phnum} * header.e_phentsize > size) {
        throw Error("truncated ELF file: the program headers end beyond its " +
                    std::to_string(size) + " bytes");
    }
    // An offset of 0 means there is no section header table. Such an image still loads from its
    // program headers, only without code sections and symbols.
    if (header.e_shoff != 0 &&
        header.e_shoff + std::uint64_t{header.e_shnum} * header.e_shentsize > size) {
        throw Error("truncated ELF file: the section headers end beyond its " +
                    std::to_string(size) + " bytes");
    }
    if (header.e_machine != EM_ARM) {
        throw Error("wrong architecture: ELF machine " + std::to_string(header.e_machine) +
                    ", the K60 needs ARM (40)");
    }
    // Only a linked executable has final load addresses, which read_segments takes as they stand.
    if (header.e_type != ET_EXEC) {
        throw Error("not an executable ELF image (an object file or a shared library?)");
    }
}

// Takes the segment contents straight from `bytes`, not through libelf, so the range checks in the
// loop are what keeps the copy inside the file.
void read_segments(Elf* elf, std::span<const std::uint8_t> bytes, Image& image) {
    std::size_t count = 0;
    if (elf_getphdrnum(elf, &count) != 0) {
        throw Error("corrupt ELF program headers: " + libelf_reason());
    }
    for (std::size_t i = 0; i < count; ++i) {
        GElf_Phdr segment;
        if (gelf_getphdr(elf, static_cast<int>(i), &segment) == nullptr) {
            throw Error("truncated ELF file: program header " + std::to_string(i) +
                        " cannot be read");
        }
        if (segment.p_type != PT_LOAD || segment.p_filesz == 0) {
            continue;
        }
        // Comparing the offset first keeps the subtraction from wrapping. In a file of 1000 bytes,
        // a segment at offset 900 with 200 file bytes is refused, because only 100 are left.
        if (segment.p_offset > bytes.size() || segment.p_filesz > bytes.size() - segment.p_offset) {
            throw Error("truncated ELF file: segment " + std::to_string(i) + " needs bytes up to " +
                        std::to_string(segment.p_offset + segment.p_filesz) + ", the file has " +
                        std::to_string(bytes.size()));
        }
        if (segment.p_filesz > segment.p_memsz) {
            throw Error("corrupt ELF file: segment " + std::to_string(i) +
                        " has more file bytes than memory");
        }
        // A segment may end exactly at the top of the address space: 0xFFFFFF00 plus 0x100 gives
        // 0x100000000, which is not greater. Past this test the load address fits the 32-bit cast
        // below.
        if (segment.p_paddr + segment.p_filesz > 0x1'0000'0000ULL) {
            throw Error("corrupt ELF file: segment " + std::to_string(i) +
                        " runs past the end of the 32-bit address space");
        }
        const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(segment.p_offset);
        // The bytes are copied, so the Image does not depend on the caller's buffer after read_elf
        // returns.
        image.segments.push_back({static_cast<std::uint32_t>(segment.p_paddr),
                                  {first, first + static_cast<std::ptrdiff_t>(segment.p_filesz)}});
    }
    if (image.segments.empty()) {
        throw Error("the ELF file has no loadable bytes");
    }
}

// Has to run before read_symbols, which looks up these sections to tell code labels from data.
void read_code_sections(Elf* elf, Image& image) {
    for (Elf_Scn* section = elf_nextscn(elf, nullptr); section != nullptr;
         section = elf_nextscn(elf, section)) {
        GElf_Shdr header;
        if (gelf_getshdr(section, &header) == nullptr) {
            throw Error("corrupt ELF section header: " + libelf_reason());
        }
        // Both flags are needed: the section holds instructions and occupies memory when the
        // program runs. The end stored is the first address after it, so 0x100 bytes at 0x410 give
        // 0x410 to 0x510.
        if ((header.sh_flags & SHF_EXECINSTR) != 0 && (header.sh_flags & SHF_ALLOC) != 0) {
            image.code_sections.push_back(
                {static_cast<int>(elf_ndxscn(section)), static_cast<std::uint32_t>(header.sh_addr),
                 static_cast<std::uint32_t>(header.sh_addr + header.sh_size)});
        }
    }
}

bool in_code_section(const Image& image, int index) {
    for (const CodeSection& section : image.code_sections) {
        if (section.index == index) {
            return true;
        }
    }
    return false;
}

// Fills image.symbols from each SHT_SYMTAB section. A damaged table throws, while a single entry
// without a usable name is passed over.
void read_symbols(Elf* elf, std::uint64_t file_size, Image& image) {
    for (Elf_Scn* section = elf_nextscn(elf, nullptr); section != nullptr;
         section = elf_nextscn(elf, section)) {
        GElf_Shdr header;
        // A header that cannot be read is only skipped here, because read_code_sections has
        // already walked the same sections and thrown for it.
        if (gelf_getshdr(section, &header) == nullptr || header.sh_type != SHT_SYMTAB) {
            continue;
        }
        // libelf would answer these with "no error" or a handle it calls invalid.
        if ((header.sh_flags & SHF_COMPRESSED) != 0) {
            throw Error("corrupt ELF symbol table: marked compressed (SHF_COMPRESSED), which "
                        "a linked image's symbol table never is");
        }
        // Besides catching corruption, this keeps the division that gives `count` from dividing by
        // zero and makes that count agree with the entries libelf indexes.
        if (header.sh_entsize != sizeof(Elf32_Sym)) {
            throw Error("corrupt ELF symbol table: entries of " +
                        std::to_string(header.sh_entsize) + " bytes, not " +
                        std::to_string(sizeof(Elf32_Sym)));
        }
        if (header.sh_offset > file_size || header.sh_size > file_size - header.sh_offset) {
            throw Error("truncated ELF file: the symbol table (" + std::to_string(header.sh_size) +
                        " bytes at offset " + std::to_string(header.sh_offset) +
                        ") ends beyond its " + std::to_string(file_size) + " bytes");
        }
        if (header.sh_size % sizeof(Elf32_Sym) != 0) {
            throw Error("corrupt ELF symbol table: " + std::to_string(header.sh_size) +
                        " bytes, not a whole number of " + std::to_string(sizeof(Elf32_Sym)) +
                        "-byte entries");
        }
        Elf_Data* data = elf_getdata(section, nullptr);
        if (data == nullptr) {
            throw Error("truncated or corrupt ELF symbol table: " + libelf_reason());
        }
        const std::size_t count = header.sh_size / header.sh_entsize;
        // Entry 0 of an ELF symbol table is reserved and names nothing. A table of 160 bytes has
        // 10 entries of 16, and 1 to 9 are read.
        for (std::size_t i = 1; i < count; ++i) {
            GElf_Sym entry;
            if (gelf_getsym(data, static_cast<int>(i), &entry) == nullptr) {
                throw Error("truncated or corrupt ELF symbol table: " + libelf_reason());
            }
            // sh_link is the index of the string table that belongs to this symbol table. A null
            // result, from a name offset outside it, drops the symbol but does not fail the load.
            const char* raw_name = elf_strptr(elf, header.sh_link, entry.st_name);
            if (raw_name == nullptr || *raw_name == '\0' || is_mapping_symbol(raw_name)) {
                continue;
            }
            const unsigned type = GELF_ST_TYPE(entry.st_info);
            if (type == STT_SECTION || type == STT_FILE || entry.st_shndx == SHN_UNDEF) {
                continue;
            }
            Symbol symbol;
            symbol.name = raw_name;
            symbol.address = static_cast<std::uint32_t>(entry.st_value);
            symbol.size = static_cast<std::uint32_t>(entry.st_size);
            // SHN_ABS is a reserved marker, not a real section index, so it is stored as 0, which
            // no code section has.
            symbol.section = entry.st_shndx == SHN_ABS ? 0 : entry.st_shndx;
            symbol.global = GELF_ST_BIND(entry.st_info) != STB_LOCAL;
            // The order of these tests matters: an absolute symbol stays absolute whatever its
            // type, and a function is known by its type before its section is looked at.
            if (entry.st_shndx == SHN_ABS) {
                symbol.kind = Symbol::Kind::absolute;
            } else if (type == STT_FUNC) {
                symbol.kind = Symbol::Kind::function;
                // A Thumb function at 0x410 has the value 0x411 in the symbol table and is stored
                // as 0x410.
                symbol.address &= ~1u; // the Thumb bit is not part of the address
            } else if (in_code_section(image, symbol.section)) {
                // What is left is sorted by its section alone, so an untyped assembler label in an
                // executable section becomes a code label.
                symbol.kind = Symbol::Kind::code_label;
            } else {
                symbol.kind = Symbol::Kind::object;
            }
            image.symbols.push_back(std::move(symbol));
        }
    }
}

} // namespace

Image read_elf(std::span<const std::uint8_t> bytes) {
    // libelf requires this call before its other functions are used.
    if (elf_version(EV_CURRENT) == EV_NONE) {
        throw Error("libelf is out of date: " + libelf_reason());
    }
    // Runs before libelf opens the buffer, so that a wrong class or byte order gets its precise
    // message and not libelf's general one.
    check_identification(bytes);
    // libelf only reads the buffer (ELF_C_READ_MMAP is not used for memory images).
    ElfHandle elf(
        elf_memory(reinterpret_cast<char*>(const_cast<std::uint8_t*>(bytes.data())), bytes.size()));
    if (!elf) {
        throw Error("corrupt ELF file: " + libelf_reason());
    }
    check_header(elf.get(), bytes);
    Image image;
    image.format = Format::elf;
    read_segments(elf.get(), bytes, image);
    read_code_sections(elf.get(), image);
    read_symbols(elf.get(), bytes.size(), image);
    return image;
}

} // namespace k60sim::image
