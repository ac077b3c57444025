// Loading images: the four formats give the same memory and the same reset
// state; an image linked for RAM starts from its own table; every kind of bad
// file is one line of k60sim::Error.
#include "test_images.hpp"

#include "image/load_image.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

namespace sim_core_test {
namespace {

using k60sim::CoreRegister;
using k60sim::Error;
using k60sim::Machine;

// The parameter is a file name extension. The test appends it to "calls." to pick the file, so a
// new format needs a calls file with that ending among the test images.
class ImageFormats : public ::testing::TestWithParam<const char*> {};

// calls.bin is the reference here: being a plain memory dump, its bytes are what flash must hold
// whichever format was loaded. For the "bin" parameter the same file is both input and reference.
TEST_P(ImageFormats, PutTheImageInFlashAndResetFromItsTable) {
    const std::vector<std::uint8_t> raw = file_bytes(test_image("calls.bin"));
    // Fatal on purpose: raw[0] to raw[7] are indexed below, and an empty or tiny file would make
    // those reads run past the end.
    ASSERT_GT(raw.size(), 0x400u);
    Machine machine;
    machine.load(test_image(std::string("calls.") + GetParam()));

    EXPECT_EQ(machine.read_memory(0, raw.size()), raw);
    // The four bytes directly after the image must have the erased value, so a loader that pads
    // with zeros or writes too much is caught here.
    EXPECT_EQ(machine.read_memory(static_cast<std::uint32_t>(raw.size()), 4),
              (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}))
        << "flash behind the image reads erased";
    // The first table word is the initial stack pointer, stored low byte first: bytes 00 00 01 20
    // give 0x20010000.
    const std::uint32_t stack =
        static_cast<std::uint32_t>(raw[0] | raw[1] << 8 | raw[2] << 16 | raw[3] << 24);
    // The second table word is the reset vector, put together in the same way from bytes 4 to 7.
    const std::uint32_t entry =
        static_cast<std::uint32_t>(raw[4] | raw[5] << 8 | raw[6] << 16 | raw[7] << 24);
    EXPECT_EQ(machine.core_register(CoreRegister::sp), stack);
    // Bit 0 of the vector marks Thumb state and is no part of the address, so a vector of 0x09
    // must give a pc of 0x08.
    EXPECT_EQ(machine.core_register(CoreRegister::pc), entry & ~1u);
    EXPECT_EQ(machine.core_register(CoreRegister::primask), 0u);
}

INSTANTIATE_TEST_SUITE_P(EachFormat, ImageFormats, ::testing::Values("elf", "bin", "hex", "srec"));

// The segment's physical address decides where its bytes go, not the address the code uses at run
// time. No instruction is run here, so the SRAM copy must still be missing.
TEST(ElfImage, LoadsSegmentsAtTheirLoadAddressAndLeavesBssAlone) {
    Machine machine;
    machine.load(test_image("calls.elf"));
    // .data is linked to SRAM and stored in flash behind the code: only its
    // stored copy exists, nothing copies it to RAM.
    const std::vector<std::uint8_t> raw = file_bytes(test_image("calls.bin"));
    // The stored .data is one word and ends the raw image, so it starts four bytes before the end.
    // Anything placed behind it in the image would break this calculation.
    const std::uint32_t load_address = static_cast<std::uint32_t>(raw.size() - 4);
    EXPECT_EQ(machine.read_word(load_address), 0x12345678u);
    // The symbol gives the SRAM address the word is linked to. It reads 0 because the startup code
    // that would copy it has not run.
    EXPECT_EQ(word_at(machine, "initialised_word"), 0u);
    // A .bss section has a size but no bytes in the file, so the loader has nothing to write and
    // the 32 bytes keep their zeros.
    EXPECT_EQ(machine.read_memory(address_of(machine, "received"), 32),
              std::vector<std::uint8_t>(32, 0));
}

TEST(ElfImage, ProvidesSymbolsAndFunctionNames) {
    Machine machine;
    machine.load(test_image("calls.elf"));
    const std::uint32_t take_eight = address_of(machine, "take_eight");
    // The ELF symbol value of a Thumb function has bit 0 set. The lookup must clear it, or the
    // address could not be compared with a pc.
    EXPECT_EQ(take_eight % 2, 0u) << "function addresses come without the Thumb bit";
    EXPECT_EQ(machine.function_at(take_eight), "take_eight");
    // An address inside the function, not just its first one, must find the name, so the lookup
    // has to work on ranges.
    EXPECT_EQ(machine.function_at(take_eight + 6), "take_eight");
    EXPECT_EQ(machine.function_at(address_of(machine, "wide_idle_loop")), "wide_idle_loop");
    // This address lies in SRAM, where no function of this flash image is. The answer is an empty
    // name and not the nearest function below.
    EXPECT_EQ(machine.function_at(0x1FFF8000), "");
    EXPECT_FALSE(machine.symbol("no_such_symbol"));

    // A raw image carries no symbols. The same address that had a name above must now give an
    // empty one, although the code in memory is the same.
    Machine raw;
    raw.load(test_image("calls.bin"));
    EXPECT_FALSE(raw.symbol("take_eight"));
    EXPECT_EQ(raw.function_at(take_eight), "");
}

// With an image linked for SRAM, the reset values must come from the table at the image's own
// start and not from address 0.
TEST(RamImage, IsLoadedIntoRamAndStartedFromItsOwnTable) {
    Machine machine;
    machine.load(test_image("prefetch_ram.elf"));
    const std::uint32_t entry = address_of(machine, "reset_entry");
    // The upper half 0x1FFF means an address from 0x1FFF0000 to 0x1FFFFFFF. This proves that the
    // test image was linked as the checks below assume.
    EXPECT_EQ(entry >> 16, 0x1FFFu) << "the image runs from SRAM";
    EXPECT_EQ(machine.core_register(CoreRegister::pc), entry);
    // The image's table starts at 0x1FFF0000, and its first word is the initial stack pointer.
    EXPECT_EQ(machine.core_register(CoreRegister::sp), machine.read_word(0x1FFF0000));
    // Word 0 still reads as erased, so the sp and pc checked above cannot have come from a table
    // in flash.
    EXPECT_EQ(machine.read_word(0), 0xFFFFFFFFu) << "flash stays erased";
}

// ---- Bad files ---------------------------------------------------------------

std::vector<std::uint8_t> patched(std::vector<std::uint8_t> bytes, std::size_t offset,
                                  std::vector<std::uint8_t> with) {
    // Overwrites in place and keeps the size, so offset plus the length of `with` must stay inside
    // bytes. For example, offset 18 with {62, 0} replaces bytes 18 and 19. The vector is taken by
    // value, so a caller that passes a named one keeps it unchanged.
    std::copy(with.begin(), with.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    return bytes;
}

// Copies by the string's length and not up to a NUL, so a record text with a zero byte inside
// arrives whole.
std::vector<std::uint8_t> text(const std::string& s) {
    return {s.begin(), s.end()};
}

// One row of the table of bad files. The name serves both as the GoogleTest case name and as the
// temporary file's name, so it must be unique and hold just letters, digits and underscores.
struct BadImage {
    const char* name;
    // A function and not the bytes themselves: the table is built at program start, while
    // calls.elf should be read when the case runs.
    std::function<std::vector<std::uint8_t>()> bytes;
    const char* expected;                  // a part of the message
    // The ending matters, because a name in .bin makes the loader accept unrecognised bytes as a
    // raw image. The neutral default leaves recognition to the content.
    const char* file_name_ending = ".img"; // ".bin" for a raw image
};

std::vector<std::uint8_t> calls_elf() {
    return file_bytes(test_image("calls.elf"));
}

// Reads size bytes, at most 4, starting at `at`. The caller must keep the range inside b.
std::uint32_t little_endian(const std::vector<std::uint8_t>& b, std::size_t at, unsigned size) {
    std::uint32_t value = 0;
    // Counts down from size - 1 to 0 so that the most significant byte is shifted in first. Bytes
    // 34 12 with size 2 give 0x12 and then 0x1234. The test comes before the decrement, so the
    // unsigned index is still in range inside the body.
    for (unsigned i = size; i-- > 0;) {
        value = value << 8 | b[at + i];
    }
    return value;
}

// Where calls.elf's .symtab section header starts (ELF32: sh_flags at 8,
// sh_offset at 16, sh_size at 20, sh_entsize at 36).
std::size_t symbol_table_header(const std::vector<std::uint8_t>& b) {
    const std::uint32_t table = little_endian(b, 0x20, 4); // e_shoff
    // e_shentsize, the distance from one section header to the next. Taking it from the file
    // avoids assuming 40 bytes.
    const std::uint32_t entry_size = little_endian(b, 0x2E, 2);
    const std::uint32_t count = little_endian(b, 0x30, 2);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t header = table + i * entry_size;
        // The section type follows the four-byte name index, hence the offset of 4.
        if (little_endian(b, header + 4, 4) == 2) { // SHT_SYMTAB
            return header;
        }
    }
    // FAIL would not compile here, since it returns without a value. The failure is recorded and
    // the case goes on with offset 0, so it is reported as failed whatever the loader then does.
    ADD_FAILURE() << "calls.elf has no symbol table";
    return 0;
}

// The inverse of little_endian for four bytes: 0x01000000 becomes 00 00 00 01.
std::vector<std::uint8_t> little_endian_word(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

// calls.elf with `with` written over a field of its .symtab section header.
std::vector<std::uint8_t> symbol_table_patched(std::size_t field, std::vector<std::uint8_t> with) {
    auto b = calls_elf();
    // The header has to be located before b is moved into patched below, because b's content
    // cannot be relied on afterwards.
    const std::size_t header = symbol_table_header(b);
    return patched(std::move(b), header + field, std::move(with));
}

// Each row damages one thing and leaves the rest valid, so that the message can be traced to that
// fault. Hence the text records carry correct checksums unless the checksum itself, or a fault
// found before it, is being tested.
const BadImage bad_images[] = {
    {"empty", [] { return std::vector<std::uint8_t>{}; }, "empty"},
    {"elf_cut_in_the_identification",
     [] {
         // Three of the four magic bytes: enough to tell that an ELF file was meant, so the
         // message must speak of truncation and not of an unknown format.
         return std::vector<std::uint8_t>{0x7F, 'E', 'L'};
     },
     "truncated"},
    {"elf_cut_in_the_header",
     [] {
         auto b = calls_elf();
         // An ELF32 header is 52 bytes long. With 40 the identification is complete but the fields
         // after it are not.
         b.resize(40);
         return b;
     },
     "truncated"},
    {"elf_cut_in_a_segment",
     [] {
         auto b = calls_elf();
         // The cut at 0x1100 leaves the headers whole, so the fault shows up when a segment's
         // range is compared with the file's size.
         b.resize(0x1100);
         return b;
     },
     "truncated"},
    {"elf_for_x86_64",
     [] {
         // Offset 18 is e_machine, and 62 is the number for x86-64.
         return patched(calls_elf(), 18, {62, 0});
     },
     "wrong architecture"},
    {"elf_64_bit", [] { return patched(calls_elf(), 4, {2}); }, "wrong architecture"},
    {"elf_big_endian", [] { return patched(calls_elf(), 5, {2}); }, "wrong architecture"},
    // A corrupt identification says what is wrong, not "64-bit" or "no error".
    {"elf_identification_version_0", [] { return patched(calls_elf(), 6, {0}); },
     "ELF identification version 0"},
    {"elf_class_0", [] { return patched(calls_elf(), 4, {0}); }, "ELF class 0"},
    {"elf_class_3", [] { return patched(calls_elf(), 4, {3}); }, "ELF class 3"},
    {"elf_class_255", [] { return patched(calls_elf(), 4, {255}); }, "ELF class 255"},
    {"elf_data_encoding_0", [] { return patched(calls_elf(), 5, {0}); }, "ELF data encoding 0"},
    {"elf_data_encoding_3", [] { return patched(calls_elf(), 5, {3}); }, "ELF data encoding 3"},
    {"elf_data_encoding_255", [] { return patched(calls_elf(), 5, {255}); },
     "ELF data encoding 255"},
    {"elf_header_version_0",
     [] {
         return patched(calls_elf(), 20, {0, 0, 0, 0});
     },
     "ELF header version 0"},
    {"elf_symbol_entry_size_0",
     [] {
         return symbol_table_patched(36, {0, 0, 0, 0});
     },
     "symbol table: entries of 0 bytes, not 16"},
    {"elf_symbol_entry_size_8",
     [] {
         return symbol_table_patched(36, {8, 0, 0, 0});
     },
     "symbol table: entries of 8 bytes, not 16"},
    {"elf_symbol_table_beyond_the_file",
     [] { return symbol_table_patched(16, little_endian_word(0x01000000)); }, // sh_offset 16 MB
     "truncated ELF file: the symbol table"},
    {"elf_symbol_table_of_part_of_an_entry",
     [] {
         auto b = calls_elf();
         const std::size_t header = symbol_table_header(b);
         // One byte more than a whole number of 16-byte entries. The size is read from the file
         // first, so the case holds however many symbols calls.elf has.
         return patched(b, header + 20, little_endian_word(little_endian(b, header + 20, 4) + 1));
     },
     "not a whole number of 16-byte entries"},
    {"elf_symbol_table_compressed",
     [] {
         // The little-endian word is 0x00000800, which is the flag's value.
         return symbol_table_patched(8, {0x00, 0x08, 0, 0});
     }, // SHF_COMPRESSED
     "symbol table: marked compressed"},
    {"elf_object_file",
     [] {
         // Offset 16 is e_type, and 1 stands for a relocatable object file, which has not been
         // linked to run anywhere.
         return patched(calls_elf(), 16, {1, 0});
     },
     "not an executable"},
    {"raw_shorter_than_the_vector_entries",
     [] {
         // Just the stack pointer word: the reset vector in bytes 4 to 7 is missing, so the image
         // could not be started.
         return std::vector<std::uint8_t>{0, 0, 1, 0x20};
     },
     "truncated", ".bin"},
    {"raw_larger_than_flash", [] { return std::vector<std::uint8_t>(512 * 1024 + 4, 0); },
     "too large for program flash", ".bin"},
    // Bytes of no known format run only when the name or --format bin says so.
    {"raw_without_a_bin_name",
     [] { return std::vector<std::uint8_t>{0, 0, 1, 0x20, 0x09, 0, 0, 0, 0xFE, 0xE7}; },
     "--format bin"},
    {"text_of_no_format", [] { return text("hello, world\n"); }, "neither Intel HEX"},
    {"hex_bad_checksum", [] { return text(":0400000000000120DA\n:00000001FF\n"); }, "bad checksum"},
    {"hex_without_end_record", [] { return text(":0400000000000120DB\n"); }, "truncated"},
    {"hex_short_record", [] { return text(":0400000000000120\n:00000001FF\n"); }, "length"},
    {"hex_not_hex_digits", [] { return text(":04000000000G0120DA\n:00000001FF\n"); }, "hex digits"},
    {"hex_unknown_record_type", [] { return text(":00000006FA\n:00000001FF\n"); }, "record type"},
    {"hex_outside_the_memories",
     [] { return text(":020000043000CA\n:0400000000000120DB\n:00000001FF\n"); },
     "outside program flash"},
    {"hex_beyond_the_end_of_sram",
     [] {
         // The first record sets the upper address half to 0x2000, so the second covers 0x2000FFFE
         // to 0x20010001. It starts inside SRAM and ends two bytes beyond it, which a check of the
         // start address alone would let through.
         return text(":020000042000DA\n:04FFFE0000000120DE\n:0400000000000120DB\n:00000001FF\n");
     },
     "too large for SRAM"},
    {"hex_without_vector_table", [] { return text(":0400100000000120CB\n:00000001FF\n"); },
     "no vector table"},
    {"hex_comment_before_the_records",
     [] { return text("; built by hand\n:0400000000000120DB\n:00000001FF\n"); },
     "corrupt Intel HEX file: line 1: a record must start with ':'"},
    {"hex_with_a_byte_that_is_not_text",
     [] { return text(std::string(":0400000000000120DB\n\0\n:00000001FF\n", 25)); },
     "corrupt Intel HEX file: line 2"},
    {"hex_past_the_address_space",
     [] { return text(":02000004FFFFFC\n:09FFF800000102030405060708DC\n:00000001FF\n"); },
     "line 2: a record at 0xFFFFFFF8 runs past the end of the 32-bit address space"},
    {"srec_past_the_address_space",
     [] { return text("S30EFFFFFFF8000102030405060708D8\nS70500000000FA\n"); },
     "line 1: a record at 0xFFFFFFF8 runs past the end of the 32-bit address space"},
    {"srec_comment_before_the_records",
     [] { return text("# built by hand\nS107000000000120D7\nS9030000FC\n"); },
     "corrupt S-record file: line 1"},
    {"srec_bad_checksum", [] { return text("S10700000000012000\nS9030000FC\n"); }, "bad checksum"},
    {"srec_without_end_record", [] { return text("S107000000000120D7\n"); }, "truncated"},
    {"srec_bad_record_type", [] { return text("S407000000000120D7\nS9030000FC\n"); }, "S0-S3"},
};

class BadImages : public ::testing::TestWithParam<BadImage> {};

TEST_P(BadImages, AreRejectedWithOneLine) {
    const BadImage& bad = GetParam();
    // bad.bytes() runs here, outside the try block, so trouble in building the file is not
    // mistaken for the loader's refusal.
    const std::string path =
        write_temp_file(bad.name + std::string(bad.file_name_ending), bad.bytes());
    Machine machine;
    try {
        machine.load(path);
        FAIL() << "loaded " << bad.name;
    } catch (const Error& e) {
        const std::string message = e.what();
        // Searches for a part of the text, so the wording around it may change without touching
        // the table.
        EXPECT_NE(message.find(bad.expected), std::string::npos) << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        // rfind with position 0 can match just at the start, so this asks whether the message
        // begins with the path.
        EXPECT_EQ(message.rfind(path, 0), 0u) << "names the file: " << message;
    }
    // A refused file must not leave a half-loaded machine behind: running it has to throw as well.
    EXPECT_THROW(machine.run_until_idle(), Error) << "nothing is loaded after a failed load";
}

INSTANTIATE_TEST_SUITE_P(EachFault, BadImages, ::testing::ValuesIn(bad_images),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(MissingImage, IsOneLineNamingTheFile) {
    Machine machine;
    try {
        machine.load("/nonexistent/image.elf");
        FAIL();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(),
                     "/nonexistent/image.elf: cannot open the image file (missing or unreadable)");
    }
}

TEST(DirectoryAsImage, IsOneLineNamingIt) {
    Machine machine;
    try {
        // The directory exists, so the message for a missing file would mislead. The loader has to
        // tell the two cases apart.
        machine.load(::testing::TempDir());
        FAIL();
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("a directory, not an image file"), std::string::npos)
            << e.what();
    }
}

TEST(OversizedFiles, AreRefusedBeforeTheyAreRead) {
    // A sparse file: its size is there at once, its bytes are never written.
    const std::string path = write_temp_file("huge.bin", std::vector<std::uint8_t>{});
    // One byte above the limit of 64 MiB, the smallest size that must be refused.
    std::filesystem::resize_file(path, 64 * 1024 * 1024 + 1);
    Machine machine;
    // The two paths need different guards. The sparse file shows its size beforehand, while
    // /dev/zero reports no useful size and has no end, so the loader must also stop by itself
    // while reading.
    for (const std::string& file : {path, std::string("/dev/zero")}) {
        try {
            machine.load(file);
            FAIL() << file;
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(file + ": more than 64 MiB"), std::string::npos)
                << e.what();
        }
    }
    std::filesystem::remove(path);
}

TEST(TextRecords, ReadWhatIsUnambiguous) {
    const std::vector<std::uint8_t> expected{0xAB, 0xCD, 0x12, 0x34};
    // Lower-case S-records, a byte-order mark, blank lines, CR LF line ends.
    for (const char* file :
         {"s00600004844521b\ns3091fff0000abcd12341a\ns70500000000fa\n",
          "\xEF\xBB\xBFS3091FFF0000ABCD12341A\r\n\r\nS70500000000FA\r\n",
          "\xEF\xBB\xBF\n:020000041fffdc\n\n:04000000abcd12343e\n:00000001ff\n"}) {
        // The name test.txt gives no hint, so the format has to be recognised from the content,
        // even behind a byte-order mark or blank lines.
        const auto image = k60sim::image::load_image_bytes(text(file), "test.txt");
        // All three texts hold one data record for 0x1FFF0000. In the S3 record the count 09
        // covers four address bytes, four data bytes and the checksum.
        ASSERT_EQ(image.segments.size(), 1u) << file;
        EXPECT_EQ(image.segments[0].address, 0x1FFF0000u) << file;
        EXPECT_EQ(image.segments[0].bytes, expected) << file;
    }
}

TEST(RawImages, RunWhenTheNameOrTheCallerSaysSo) {
    // The smallest runnable image: stack pointer 0x20010000, reset vector 0x09, and at address 8
    // the Thumb instruction 0xE7FE, a branch to itself.
    const std::vector<std::uint8_t> bytes{0, 0, 1, 0x20, 0x09, 0, 0, 0, 0xFE, 0xE7};
    using k60sim::image::load_image_bytes;
    EXPECT_EQ(load_image_bytes(bytes, "boot.bin").format, k60sim::image::Format::raw_binary);
    // The ending is compared without regard to case.
    EXPECT_EQ(load_image_bytes(bytes, "BOOT.BIN").format, k60sim::image::Format::raw_binary);
    EXPECT_THROW(load_image_bytes(bytes, "boot.dat"), Error);
    // An explicit format overrides the name, so the bytes refused one line above are accepted.
    EXPECT_EQ(load_image_bytes(bytes, "boot.dat", k60sim::LoadFormat::raw_binary).format,
              k60sim::image::Format::raw_binary);
    // Told "raw", the bytes of a text image are taken as they are.
    const auto raw_hex = load_image_bytes(text(":0400000000000120DB\n:00000001FF\n"), "a.hex",
                                          k60sim::LoadFormat::raw_binary);
    // The first byte is the colon itself and not the first decoded data byte, which would be 0.
    EXPECT_EQ(raw_hex.segments[0].bytes.front(), ':');

    Machine machine;
    machine.load(write_temp_file("raw.dat", bytes), k60sim::LoadFormat::raw_binary);
    EXPECT_EQ(machine.core_register(CoreRegister::pc), 0x08u);
}

TEST(TextRecords, JoinAcrossRecordsAndAddressExtensions) {
    // Two data records in a row, then one after an extended linear address.
    const auto image = k60sim::image::load_image_bytes(
        text(":0400000000000120DB\r\n:0400040011000000E7\r\n:020000041FFFDC\r\n:02000000ABCD86\r\n"
             ":00000001FF\r\n"),
        "test.hex");
    // The first two records touch, 0 to 3 and 4 to 7, and become one segment of 8 bytes. The
    // address extension 0x1FFF moves the last data record to 0x1FFF0000, which starts a second
    // segment.
    ASSERT_EQ(image.segments.size(), 2u);
    EXPECT_EQ(image.segments[0].address, 0u);
    EXPECT_EQ(image.segments[0].bytes, (std::vector<std::uint8_t>{0, 0, 1, 0x20, 0x11, 0, 0, 0}));
    EXPECT_EQ(image.segments[1].address, 0x1FFF0000u);
    EXPECT_EQ(image.segments[1].bytes, (std::vector<std::uint8_t>{0xAB, 0xCD}));

    const auto srec = k60sim::image::load_image_bytes(
        text("S00600004844521B\nS3091FFF0000ABCD12341A\nS70500000000FA\n"), "test.srec");
    // The S0 header and the S7 end record carry no memory content, so neither may show up as a
    // segment.
    ASSERT_EQ(srec.segments.size(), 1u);
    EXPECT_EQ(srec.segments[0].address, 0x1FFF0000u);
    EXPECT_EQ(srec.segments[0].bytes, (std::vector<std::uint8_t>{0xAB, 0xCD, 0x12, 0x34}));
}

} // namespace
} // namespace sim_core_test
