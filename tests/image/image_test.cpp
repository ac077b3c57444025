// Checks of the built firmware images that need no simulator: the vector table
// and flash configuration field, the memory map, the RAM-resident routine and
// its long call, no library code, and the object modules of both configurations.
#include "elf_file.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Checks the linked flash and RAM images, and two object modules built for each, by reading their
// ELF files without running any code. BothImages runs its tests once per row of configurations,
// adding the row's table address to offsets so that one test serves both memory layouts. The
// FlashImage and RamImage tests cover what holds for one layout only, and ObjectModule compares
// the same module across the two build directories. The linked images are loaded on first use and
// then shared read-only, so the tests do not depend on their order.
constexpr std::uint32_t FLASH_SIZE = 512 * 1024;
constexpr std::uint32_t RAM_START = 0x1FFF0000;
// One past the last RAM byte: RAM_START + 0x20000, which is 128 KB.
constexpr std::uint32_t RAM_END = 0x20010000;
// RAM_START + 0x410, directly behind 0x400 bytes of vectors and the 16-byte flash configuration
// field.
constexpr std::uint32_t CODE_RELOCATE_RUN_ADDRESS = 0x1FFF0410;
// Bit 0 of a code address selects Thumb state. It belongs in vectors and function symbols but is
// no part of the location, so tests set it to compare entry points and clear it to read bytes.
constexpr std::uint32_t THUMB = 1;

const ElfFile& flash_image() {
    // Loaded on the first call, inside a running test, so an unreadable file fails that test
    // instead of ending the program before main.
    static const ElfFile image(ORVANE_FLASH_ELF);
    return image;
}

const ElfFile& ram_image() {
    static const ElfFile image(ORVANE_RAM_ELF);
    return image;
}

struct Configuration {
    const char* name;
    // A function rather than a reference to the image, so that building the table below opens no
    // file.
    const ElfFile& (*image)();
    std::uint32_t table; // where the vector table is linked
};

const Configuration configurations[] = {
    {"FLASH_512KB_PFLASH", flash_image, 0x00000000},
    {"RAM_128KB", ram_image, RAM_START},
};

// GoogleTest finds this overload by argument type; without it, it would print a row as raw bytes.
void PrintTo(const Configuration& configuration, std::ostream* out) {
    *out << configuration.name;
}

class BothImages : public testing::TestWithParam<Configuration> {};

std::string configuration_name(const testing::TestParamInfo<Configuration>& info) {
    return info.param.name;
}

TEST_P(BothImages, VectorTableStartsWithStackPointerAndResetEntry) {
    const ElfFile& image = GetParam().image();
    const std::uint32_t table = GetParam().table;
    EXPECT_EQ(image.address_of("__vector_table"), table);
    // The initial stack pointer, 8 bytes below RAM_END.
    EXPECT_EQ(image.stored_word(table), 0x2000FFF8u);
    EXPECT_EQ(image.stored_word(table + 4), image.address_of("__startup") | THUMB);
    // Only the flash image has its table at 0. The literal bytes pin the byte order and the reset
    // entry itself: 11 04 00 00 is 0x00000411, address 0x410 with the Thumb bit.
    if (table == 0) {
        const std::vector<std::uint8_t> expected{0xF8, 0xFF, 0x00, 0x20, 0x11, 0x04, 0x00, 0x00};
        EXPECT_EQ(image.stored_bytes(0, 8), expected);
    }
}

TEST_P(BothImages, EveryOtherVectorIsTheDefaultHandlerInThumbState) {
    const ElfFile& image = GetParam().image();
    const std::uint32_t handler = image.address_of("default_isr") | THUMB;
    // Vectors 2 to 255, as the two words before them are the stack pointer and the reset entry.
    // ASSERT stops at the first wrong one instead of reporting up to 254.
    for (std::uint32_t offset = 0x008; offset <= 0x3FC; offset += 4) {
        ASSERT_EQ(image.stored_word(GetParam().table + offset), handler) << "vector " << offset / 4;
    }
}

TEST_P(BothImages, CarriesTheFlashConfigurationField) {
    const std::vector<std::uint8_t> expected{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                             0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF};
    // The last vector lies at offset 0x3FC, so the field follows the table without a gap.
    EXPECT_EQ(GetParam().image().stored_bytes(GetParam().table + 0x400, 16), expected);
}

TEST_P(BothImages, SetSysDividersRunsAt0x1FFF0410) {
    const ElfFile& image = GetParam().image();
    // The symbol has the Thumb bit and is odd, 0x1FFF0411, while the section that holds the
    // routine starts at the even address.
    EXPECT_EQ(image.address_of("set_sys_dividers"), CODE_RELOCATE_RUN_ADDRESS | THUMB);
    const ElfSection* ram_code = image.section("CodeRelocateRam");
    ASSERT_NE(ram_code, nullptr);
    EXPECT_EQ(ram_code->address, CODE_RELOCATE_RUN_ADDRESS);
    EXPECT_EQ(image.address_of("__CodeRelocateRam_start"), CODE_RELOCATE_RUN_ADDRESS);
    // These two symbols bound the stored copy, so they are compared with the load address;
    // __CodeRelocateRam_start above marks where the routine runs.
    EXPECT_EQ(image.address_of("__CodeRelocate_start"), ram_code->load_address);
    EXPECT_EQ(image.address_of("__CodeRelocate_end"), ram_code->load_address + ram_code->size);
}

// The routine runs while flash may not be read: its two register addresses must
// be constants inside its own section, not in flash.
TEST_P(BothImages, SetSysDividersKeepsItsConstantsInItsOwnSection) {
    const ElfFile& image = GetParam().image();
    const ElfSection* ram_code = image.section("CodeRelocateRam");
    ASSERT_NE(ram_code, nullptr);
    const auto holds_word = [&](std::uint32_t word) {
        // Steps by halfwords, the alignment of Thumb code, and so visits word-aligned constants
        // too. A section shorter than 4 bytes holds no word.
        for (std::size_t at = 0; at + 4 <= ram_code->bytes.size(); at += 2) {
            const std::uint32_t value = static_cast<std::uint32_t>(ram_code->bytes[at]) |
                                        static_cast<std::uint32_t>(ram_code->bytes[at + 1]) << 8 |
                                        static_cast<std::uint32_t>(ram_code->bytes[at + 2]) << 16 |
                                        static_cast<std::uint32_t>(ram_code->bytes[at + 3]) << 24;
            if (value == word) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(holds_word(0x4001F000)) << "FMC_PFAPR's address";
    // The code may hold the register's full address or the base 0x40048000 and reach the register
    // with an offset of 0x44, so either constant will do.
    EXPECT_TRUE(holds_word(0x40048044) || holds_word(0x40048000)) << "SIM_CLKDIV1's address";
}

TEST_P(BothImages, HasNoUndefinedSymbol) {
    for (const ElfSymbol& symbol : GetParam().image().symbols()) {
        // Unnamed entries are passed over. A weak reference left unresolved is reported like any
        // other, since only the section index is tested.
        EXPECT_FALSE(symbol.section == SHN_UNDEF && !symbol.name.empty()) << symbol.name;
    }
}

TEST_P(BothImages, ContainsNoLibraryRoutine) {
    const std::vector<std::string> library_names{
        "memcpy", "memset", "memmove", "memcmp", "puts",         "putchar", "__libc_init_array",
        "_start", "_sbrk",  "abort",   "exit",   "__cxa_atexit",
    };
    for (const ElfSymbol& symbol : GetParam().image().symbols()) {
        // rfind(prefix, 0) looks at position 0 only, so it returns 0 exactly when the name starts
        // with the prefix. The names in library_names must match in full.
        EXPECT_NE(symbol.name.rfind("__aeabi_", 0), 0u) << symbol.name << " needs libgcc";
        EXPECT_NE(symbol.name.rfind("__gnu_", 0), 0u) << symbol.name;
        for (const std::string& name : library_names) {
            EXPECT_NE(symbol.name, name);
        }
    }
}

TEST_P(BothImages, RunsNoStaticConstructorAndHasNoInitialisedData) {
    const ElfFile& image = GetParam().image();
    for (const ElfSection& section : image.sections()) {
        bool constructors = false;
        for (const char* prefix :
             {".preinit_array", ".init_array", ".fini_array", ".ctors", ".dtors"}) {
            // Matching by prefix also catches numbered variants such as ".init_array.00100". Such
            // a section may exist as long as it is empty.
            constructors = constructors || section.name.rfind(prefix, 0) == 0;
        }
        EXPECT_FALSE(constructors && section.size != 0) << section.name;
    }
    // Equal bounds mean there are no initial values to copy to RAM.
    EXPECT_EQ(image.address_of("__data_init_start"), image.address_of("__data_init_end"));
}

TEST_P(BothImages, ClockGlobalsLieInBssInTheirDeclaredOrder) {
    const ElfFile& image = GetParam().image();
    const std::uint32_t khz = image.address_of("core_clk_khz");
    EXPECT_EQ(image.address_of("core_clk_mhz"), khz + 4);
    EXPECT_EQ(image.address_of("periph_clk_khz"), khz + 8);
    EXPECT_GE(khz, image.address_of("__bss_start"));
    // Three consecutive 4-byte words, so the last one ends at khz + 12.
    EXPECT_LE(khz + 12, image.address_of("__bss_end"));
    EXPECT_GE(khz, CODE_RELOCATE_RUN_ADDRESS);
    // RAM_END - 8 is the initial stack pointer, so .bss must end below the point from which the
    // stack grows down.
    EXPECT_LT(image.address_of("__bss_end"), RAM_END - 8);
}

INSTANTIATE_TEST_SUITE_P(Firmware, BothImages, testing::ValuesIn(configurations),
                         configuration_name);

TEST(FlashImage, ResetEntryLiesDirectlyBehindTheTableAheadOfAllCode) {
    const ElfFile& image = flash_image();
    const std::uint32_t startup = image.address_of("__startup") & ~THUMB;
    EXPECT_EQ(startup, 0x410u);
    for (const ElfSymbol& symbol : image.symbols()) {
        // The address limit leaves out functions linked to run in RAM, such as set_sys_dividers at
        // 0x1FFF0410.
        if (symbol.type == STT_FUNC && symbol.name != "__startup" && symbol.value < FLASH_SIZE) {
            EXPECT_GT(symbol.value & ~THUMB, startup) << symbol.name;
        }
    }
}

TEST(FlashImage, TheRamCopiesAreMadeFromFlash) {
    const ElfFile& image = flash_image();
    EXPECT_EQ(image.address_of("__VECTOR_TABLE"), 0u);
    EXPECT_EQ(image.address_of("__VECTOR_RAM"), RAM_START);
    const ElfSection* ram_code = image.section("CodeRelocateRam");
    ASSERT_NE(ram_code, nullptr);
    EXPECT_LT(ram_code->load_address + ram_code->size, FLASH_SIZE);
    EXPECT_GE(ram_code->load_address, 0x410u);
    // stored_bytes takes the first section that covers an address, so a match shows that no
    // earlier section claims the same flash range with different bytes.
    EXPECT_EQ(image.stored_bytes(ram_code->load_address, ram_code->size), ram_code->bytes);
    // Nothing is stored at a RAM address: RAM gets its contents from common_startup.
    for (const ElfSection& section : image.sections()) {
        // SHT_NOBITS sections store nothing and keep their RAM address as load address, so they
        // would fail here without cause.
        if ((section.flags & SHF_ALLOC) != 0 && section.type != SHT_NOBITS && section.size != 0) {
            EXPECT_LT(section.load_address, FLASH_SIZE) << section.name;
        }
    }
}

// Thumb-2 BL: the target of the 32-bit instruction at `at` with halfwords
// first and second.
std::uint32_t branch_link_target(std::uint32_t at, std::uint16_t first, std::uint16_t second) {
    const std::uint32_t s = (first >> 10) & 1u;
    // The instruction stores these two offset bits combined with the sign: a bit is 1 when the
    // stored bit equals s. The pair F000 F802 has s = 0 and both stored bits 1, so i1 and i2 are 0
    // and the offset is 4.
    const std::uint32_t i1 = ~((second >> 13) ^ s) & 1u;
    const std::uint32_t i2 = ~((second >> 11) ^ s) & 1u;
    std::uint32_t offset = (s << 24) | (i1 << 23) | (i2 << 22) |
                           (static_cast<std::uint32_t>(first & 0x3FFu) << 12) |
                           (static_cast<std::uint32_t>(second & 0x7FFu) << 1);
    if (s != 0) {
        // Extends the sign from bit 24. For the pair F7FF FFFE the offset becomes 0xFFFFFFFC,
        // which is -4.
        offset |= 0xFE000000u;
    }
    // The offset counts from the instruction's address plus 4, and unsigned wrap-around handles
    // negative ones: with -4 the target is `at` itself.
    return at + 4 + offset;
}

// pll_init in flash calls set_sys_dividers in RAM, out of reach of a BL: its one
// call (the four targets share it, with their dividers from a table) goes to a
// stub in flash that jumps to 0x1FFF0411, and no BL of it leaves the flash.
TEST(FlashImage, PllInitReachesSetSysDividersThroughALongBranchStub) {
    const ElfFile& image = flash_image();
    const std::optional<ElfSymbol> stub = image.symbol("__set_sys_dividers_veneer");
    ASSERT_TRUE(stub.has_value());
    const std::uint32_t stub_address = stub->value & ~THUMB;
    EXPECT_LT(stub_address, FLASH_SIZE);
    // LDR.W PC, [PC, #-0] and the absolute entry address.
    const std::vector<std::uint8_t> expected{0x5F, 0xF8, 0x00, 0xF0, 0x11, 0x04, 0xFF, 0x1F};
    // PC reads as the instruction's address plus 4, so for a word-aligned stub the load takes the
    // word stored right behind it.
    EXPECT_EQ(image.stored_bytes(stub_address, 8), expected);

    const std::optional<ElfSymbol> pll_init = image.symbol("pll_init");
    ASSERT_TRUE(pll_init.has_value());
    const std::uint32_t start = pll_init->value & ~THUMB;
    const std::vector<std::uint8_t> code = image.stored_bytes(start, pll_init->size);
    int calls = 0;
    // No step in the loop header: the width of the current instruction decides it, so that the
    // second half of a wide one is not taken for a new instruction.
    for (std::size_t at = 0; at + 4 <= code.size();) {
        const auto first = static_cast<std::uint16_t>(code[at] | code[at + 1] << 8);
        const auto second = static_cast<std::uint16_t>(code[at + 2] | code[at + 3] << 8);
        // A first halfword starting with the bits 11101, 11110 or 11111 opens a 32-bit
        // instruction. 0xE7FE starts with 11100 and is a 16-bit branch.
        const bool wide = (first & 0xE000u) == 0xE000u && (first & 0x1800u) != 0;
        // Bits 15, 14 and 12 of the second halfword must be set: bit 14 tells BL from a plain wide
        // branch and bit 12 from BLX. Bits 13 and 11 belong to the offset and may have either
        // value.
        if (wide && (first & 0xF800u) == 0xF000u && (second & 0xD000u) == 0xD000u) {
            const std::uint32_t target =
                branch_link_target(start + static_cast<std::uint32_t>(at), first, second);
            EXPECT_LT(target, FLASH_SIZE) << "a BL at +" << at;
            if (target == stub_address) {
                ++calls;
            }
        }
        at += wide ? 4 : 2;
    }
    EXPECT_EQ(calls, 1);
}

TEST(FlashImage, BinaryFileIsTheStoredImage) {
    const std::vector<std::uint8_t> binary = read_file(ORVANE_FLASH_DIR "/Orvane_k60_tower.bin");
    ASSERT_GT(binary.size(), 0x410u);
    ASSERT_LE(binary.size(), FLASH_SIZE);
    // stored_bytes throws at an address the image does not store, so this also requires the flash
    // contents to be continuous from 0 to the file's end.
    EXPECT_EQ(binary, flash_image().stored_bytes(0, binary.size()));
    for (const char* other :
         {"/Orvane_k60_tower.hex", "/Orvane_k60_tower.srec", "/Orvane_k60_tower.map"}) {
        // read_file throws if a file is missing; the check itself catches an empty one.
        EXPECT_FALSE(read_file(std::string(ORVANE_FLASH_DIR) + other).empty()) << other;
    }
}

TEST(RamImage, VectorTableIsLinkedAtItsRamAddress) {
    const ElfFile& image = ram_image();
    EXPECT_EQ(image.address_of("__VECTOR_TABLE"), RAM_START);
    EXPECT_EQ(image.address_of("__VECTOR_RAM"), RAM_START);
    for (const ElfSection& section : image.sections()) {
        // Sections without file contents count here too, since .bss must also fit in RAM. An end
        // equal to RAM_END is still inside.
        if ((section.flags & SHF_ALLOC) != 0 && section.size != 0) {
            EXPECT_GE(section.address, RAM_START) << section.name;
            EXPECT_LE(section.address + section.size, RAM_END) << section.name;
        }
    }
}

// The object modules delivered on their own carry the same code in both
// configurations: same sections, same bytes, same relocations.
class ObjectModule : public testing::TestWithParam<const char*> {};

TEST_P(ObjectModule, HasTheSameCodeInBothConfigurations) {
    const std::string name = GetParam();
    const ElfFile flash(std::string(ORVANE_FLASH_DIR) + "/" + name + ".o");
    const ElfFile ram(std::string(ORVANE_RAM_DIR) + "/" + name + ".o");
    std::size_t compared = 0;
    for (std::size_t index = 0; index < flash.sections().size(); ++index) {
        const ElfSection& section = flash.sections()[index];
        if ((section.flags & SHF_ALLOC) == 0) {
            continue;
        }
        // Paired by name, because the same section may have a different index in the other file.
        const ElfSection* other = ram.section(section.name);
        ASSERT_NE(other, nullptr) << section.name << " missing in RAM_128KB";
        EXPECT_EQ(other->bytes, section.bytes) << section.name;
        // Needed beside the byte comparison: sections without file contents have empty bytes in
        // both files and differ only in size.
        EXPECT_EQ(other->size, section.size) << section.name;
        // relocations_of expects an index of its own file, recovered here from the pointer's
        // distance to the first section.
        const auto other_index = static_cast<std::size_t>(other - ram.sections().data());
        EXPECT_EQ(ram.relocations_of(other_index), flash.relocations_of(index)) << section.name;
        ++compared;
    }
    EXPECT_GT(compared, 0u) << "no code in " << name;
    std::size_t ram_allocated = 0;
    for (const ElfSection& section : ram.sections()) {
        ram_allocated += (section.flags & SHF_ALLOC) != 0 ? 1 : 0;
    }
    // The loop above starts from the flash module's sections, so one that exists only in the RAM
    // module shows up just in this count.
    EXPECT_EQ(ram_allocated, compared);
}

INSTANTIATE_TEST_SUITE_P(Firmware, ObjectModule, testing::Values("start", "Orvane"));

} // namespace
