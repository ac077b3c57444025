// The k60sim command line under faults and bad input, run as a user runs it but
// built with AddressSanitizer and UndefinedBehaviorSanitizer: each case ends in
// its documented exit status (k60sim --help) with a clear diagnosis on standard
// error, never a hang, a crash or a sanitizer report.
#include "process.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using robustness::ProcessResult;
using robustness::run_process;

// A parameterised case's name in the test list.
template <class Case>
std::string case_name(const ::testing::TestParamInfo<Case>& test) {
    return test.param.name;
}

// k60sim's exit statuses, as its --help documents them.
constexpr int exit_clean = 0;
constexpr int exit_diagnosis = 1;
constexpr int exit_bad_input = 2;
constexpr int exit_fault = 3;
constexpr int exit_no_idle = 4;

// A sanitizer report exits with this status, which k60sim never uses.
const std::vector<std::string> sanitizer_environment{"ASAN_OPTIONS=exitcode=86:detect_leaks=1",
                                                     "LSAN_OPTIONS=exitcode=86",
                                                     "UBSAN_OPTIONS=print_stacktrace=1"};

ProcessResult k60sim(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), K60SIM_ASAN);
    return run_process(arguments, std::chrono::seconds(60), sanitizer_environment);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (from < text.size()) {
        const auto end = text.find('\n', from);
        lines.push_back(text.substr(from, end - from));
        from = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// The process ended by itself, with a status and no signal.
void expect_ended(const ProcessResult& r, const std::string& name) {
    EXPECT_FALSE(r.timed_out) << name << ": k60sim hangs";
    EXPECT_EQ(r.signal, 0) << name << ": k60sim died of signal " << r.signal << "\n" << r.err;
}

// Exactly one line on standard error, in k60sim's voice, saying `what`.
void expect_one_line(const ProcessResult& r, const std::string& what, const std::string& name) {
    const auto lines = lines_of(r.err);
    ASSERT_EQ(lines.size(), 1u) << name << ":\n" << r.err;
    EXPECT_TRUE(r.err.ends_with('\n')) << name;
    EXPECT_TRUE(lines[0].starts_with("k60sim: ")) << name << ": " << lines[0];
    EXPECT_NE(lines[0].find(what), std::string::npos) << name << ": " << lines[0];
    EXPECT_LT(lines[0].size(), 400u) << name << ": a line to read, not a wall of text";
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string scratch_file(const std::string& name, const std::string& bytes) {
    std::filesystem::create_directories(SCRATCH_DIR);
    const std::string path = std::string(SCRATCH_DIR) + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

void put_word(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (unsigned i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<char>(value >> (8 * i));
    }
}

std::string random_bytes(std::size_t count, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::string bytes(count, '\0');
    for (char& b : bytes) {
        b = static_cast<char>(generator() & 0xFF);
    }
    return bytes;
}

// Changes the checksum of the text file's second record (".hex": the last two
// hex digits of line 2; ".srec" likewise).
std::string bad_checksum(std::string text) {
    const auto first = text.find('\n');
    const auto second = text.find('\n', first + 1);
    std::size_t last = second - 1;
    if (text[last] == '\r') {
        --last;
    }
    text[last] = text[last] == '0' ? '1' : '0';
    return text;
}

std::string image(const char* extension) {
    std::string path = ORVANE_FLASH_ELF;
    path.replace(path.size() - 4, 4, extension);
    return path;
}

struct BadImage {
    const char* name;
    std::function<std::string()> make; // returns the image's path
    const char* said;                  // a part of the one line
};

const BadImage bad_images[] = {
    {"empty", [] { return scratch_file("empty.elf", ""); }, "empty"},
    {"missing", [] { return std::string(SCRATCH_DIR) + "/no_such_image.elf"; }, "cannot open"},
    {"directory", [] { return std::string(SCRATCH_DIR); }, SCRATCH_DIR},
    {"elf_header_truncated",
     [] { return scratch_file("header.elf", read_file(ORVANE_FLASH_ELF).substr(0, 40)); }, "ELF"},
    {"elf_program_headers_truncated",
     [] { return scratch_file("program.elf", read_file(ORVANE_FLASH_ELF).substr(0, 100)); },
     "truncated"},
    {"elf_sections_truncated",
     [] { return scratch_file("sections.elf", read_file(ORVANE_FLASH_ELF).substr(0, 3000)); },
     "truncated"},
    {"elf_program_header_offset_corrupt",
     [] {
         std::string elf = read_file(ORVANE_FLASH_ELF);
         put_word(elf, 0x1C, 0x7FFFFF00); // e_phoff
         return scratch_file("phoff.elf", elf);
     },
     "ELF"},
    {"elf_section_header_offset_corrupt",
     [] {
         std::string elf = read_file(ORVANE_FLASH_ELF);
         put_word(elf, 0x20, 0x7FFFFF00); // e_shoff
         return scratch_file("shoff.elf", elf);
     },
     "ELF"},
    {"wrong_architecture", [] { return std::string("/bin/true"); }, "wrong architecture"},
    {"hex_truncated",
     [] { return scratch_file("truncated.hex", read_file(image(".hex")).substr(0, 500)); },
     "Intel HEX"},
    {"hex_checksum_corrupt",
     [] { return scratch_file("checksum.hex", bad_checksum(read_file(image(".hex")))); },
     "Intel HEX"},
    {"srec_truncated",
     [] { return scratch_file("truncated.srec", read_file(image(".srec")).substr(0, 300)); },
     "S-record"},
    {"srec_checksum_corrupt",
     [] { return scratch_file("checksum.srec", bad_checksum(read_file(image(".srec")))); },
     "S-record"},
    {"bin_larger_than_flash",
     [] {
         std::string bin = read_file(image(".bin"));
         bin.resize(600 * 1024, '\xFF');
         return scratch_file("oversized.bin", bin);
     },
     "too large"},
    {"srec_beyond_flash",
     // One data byte at 0x00080000, just past the 512 KB of program flash.
     [] { return scratch_file("beyond.srec", "S30600080000FFF2\nS70500000000FA\n"); }, "flash"},
    {"endless_stream", [] { return std::string("/dev/zero"); }, "more than 64 MiB and not ended"},
    {"raw_bytes_not_named_bin", [] { return scratch_file("raw.img", read_file(image(".bin"))); },
     "--format bin"},
    {"hex_with_a_comment_line",
     [] { return scratch_file("comment.hex", "; made by hand\n" + read_file(image(".hex"))); },
     "Intel HEX file: line 1"},
    {"random_after_elf_magic",
     [] {
         return scratch_file("magic.elf", "\x7F"
                                          "ELF" +
                                              random_bytes(2048, 2));
     },
     "ELF"},
};

void PrintTo(const BadImage& c, std::ostream* os) {
    *os << c.name;
}

class BadImages : public ::testing::TestWithParam<BadImage> {};

TEST_P(BadImages, OneClearLineAndTheBadInputStatus) {
    const BadImage& c = GetParam();
    const auto r = k60sim({c.make()});
    expect_ended(r, c.name);
    EXPECT_EQ(r.exit_status, exit_bad_input) << c.name << ":\n" << r.err;
    expect_one_line(r, c.said, c.name);
    EXPECT_TRUE(r.out.empty()) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Images, BadImages, ::testing::ValuesIn(bad_images), case_name<BadImage>);

// A checkout or a home directory deep in the tree: a message names the file
// whole, so that the user can tell which one it is.
TEST(DeepPaths, MessagesNameTheFileWhole) {
    std::string deep = SCRATCH_DIR;
    for (char level = 'a'; level <= 'c'; ++level) {
        deep += "/" + std::string(70, level);
    }
    std::filesystem::create_directories(deep);
    const std::string truncated = deep + "/header.elf";
    std::ofstream(truncated, std::ios::binary) << read_file(ORVANE_FLASH_ELF).substr(0, 40);
    const std::string input = deep + "/keys.txt";
    std::ofstream(input) << "typed";
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string path;
    };
    for (const Case& c : {
             Case{"truncated image", {truncated}, truncated},
             Case{"missing image", {deep + "/missing.elf"}, deep + "/missing.elf"},
             Case{"directory as image", {deep}, deep},
             Case{"trace in a missing directory",
                  {ORVANE_FLASH_ELF, "--trace", deep + "/missing/trace.txt"},
                  deep + "/missing/trace.txt"},
             Case{"input file that is a directory",
                  {ORVANE_FLASH_ELF, "--input-file", deep + "@1ms"},
                  deep},
         }) {
        const auto r = k60sim(c.arguments);
        expect_ended(r, c.name);
        EXPECT_EQ(r.exit_status, exit_bad_input) << c.name << ":\n" << r.err;
        const auto lines = lines_of(r.err);
        ASSERT_EQ(lines.size(), 1u) << c.name << ":\n" << r.err;
        EXPECT_NE(lines[0].find(c.path), std::string::npos) << c.name << ": " << lines[0];
    }
}

// Random bytes that are no ELF, Intel HEX or S-record file, in a file named
// *.bin, are a raw binary image: the core runs them, and the run must end in a documented status
// with its diagnosis, however it goes.
struct RandomImage {
    const char* name;
    const char* start; // what the bytes begin with
    std::uint32_t seed;
};

const RandomImage random_images[] = {
    {"raw_1", "", 10},
    {"raw_2", "", 11},
    {"raw_3", "", 12},
    {"raw_4", "", 13},
    {"colon_first", ":", 14},
    {"s_record_start", "S0", 15},
    {"text_like", "S1130000", 16},
    {"vector_table_start", "\xF8\xFF\x00\x20", 17},
};

void PrintTo(const RandomImage& c, std::ostream* os) {
    *os << c.name;
}

class RandomImages : public ::testing::TestWithParam<RandomImage> {};

TEST_P(RandomImages, RunToADocumentedStatusWithoutCrashing) {
    const RandomImage& c = GetParam();
    const std::string path =
        scratch_file(std::string(c.name) + ".bin", c.start + random_bytes(4096, c.seed));
    const auto r = k60sim({path, "--quiet"});
    expect_ended(r, c.name);
    EXPECT_TRUE(r.exit_status == exit_clean || r.exit_status == exit_diagnosis ||
                r.exit_status == exit_bad_input || r.exit_status == exit_fault ||
                r.exit_status == exit_no_idle)
        << c.name << ": status " << r.exit_status << "\n"
        << r.err;
    for (const auto& line : lines_of(r.err)) {
        EXPECT_TRUE(line.starts_with("k60sim: ")) << c.name << ": " << line;
    }
    if (r.exit_status != exit_clean) {
        EXPECT_FALSE(r.err.empty()) << c.name << ": a stop without a diagnosis";
    }
}

INSTANTIATE_TEST_SUITE_P(Images, RandomImages, ::testing::ValuesIn(random_images),
                         case_name<RandomImage>);

struct BadOption {
    const char* name;
    std::vector<std::string> arguments; // after the image
    const char* said;
};

const BadOption bad_options[] = {
    {"unknown_option", {"--bogus"}, "unknown option"},
    {"two_images", {"second.elf"}, "one image only"},
    {"value_missing", {"--srsh"}, "--srsh"},
    {"value_for_a_flag", {"--quiet=1"}, "takes no value"},
    {"register_too_large", {"--srsh", "256"}, "too large"},
    {"word_too_large", {"--sdid", "0x100000000"}, "too large"},
    {"not_a_number", {"--fcfg1", "12ab"}, "number"},
    {"exception_below_two", {"--inject", "1@1ms"}, "cannot be raised"},
    {"exception_too_large", {"--inject", "256@1ms"}, "too large"},
    {"exception_without_time", {"--inject", "2"}, "NUMBER@TIME"},
    {"time_without_unit", {"--limit", "5"}, "unit"},
    {"time_too_long", {"--run-for", "99999999999999999999s"}, "too large"},
    {"negative_time", {"--run-for", "-1ms"}, "--run-for"},
    {"time_below_a_picosecond", {"--run-for", "1.5ps"}, "picosecond"},
    {"reference_zero", {"--reference-hz", "0"}, "above 0"},
    {"reference_too_high", {"--reference-hz", "2000000000"}, "too large"},
    {"unknown_reset_cause", {"--reset-cause", "brownout"}, "unknown cause"},
    {"trace_unwritable", {"--trace", "/nonexistent/dir/trace.txt"}, "trace"},
    {"unknown_format", {"--format", "elf64"}, "--format"},
    {"vcd_limit_without_unit", {"--vcd-limit", "12"}, "--vcd-limit"},
    {"vcd_limit_too_large", {"--vcd-limit", "99999999999999999999GB"}, "--vcd-limit"},
    {"vcd_limit_zero", {"--vcd-limit", "0MB"}, "--vcd-limit"},
    // Times that do not fit in the picoseconds k60sim counts (2^64 ps, about 213 days).
    {"run_time_overflows", {"--run-for", "18446744.1s"}, "does not fit"},
    {"injection_time_overflows", {"--inject", "2@18446744.1s"}, "does not fit"},
    {"press_release_overflows", {"--press", "SW1@18446744s+1s"}, "does not fit"},
    {"window_end_overflows",
     {"--vcd", SCRATCH_DIR "/never.vcd", "--window", "end:end+18446744073709551615ps"},
     "does not fit"},
    {"window_end_overflows_after_the_run_time",
     {"--run-for", "18446744s", "--vcd", SCRATCH_DIR "/never.vcd", "--window", "end:end+1s"},
     "does not fit"},
    // A huge value is cut in the message, which stays one short line.
    {"huge_number", {"--srsh", std::string(100'000, '9')}, "too large"},
    {"huge_time", {"--limit", std::string(100'000, '5')}, "unit"},
    {"huge_option", {"--" + std::string(100'000, 'x')}, "unknown option"},
    {"huge_window", {"--window", std::string(100'000, ':')}, "--window"},
    {"huge_press", {"--press", std::string(100'000, 'S')}, "--press"},
    {"huge_button", {"--press", std::string(100'000, 'S') + "@1ms"}, "no button"},
    {"huge_input", {"--input", std::string(100'000, 'x')}, "--input"},
    {"huge_input_file", {"--input-file", std::string(100'000, 'x')}, "--input-file"},
    {"input_file_missing", {"--input-file", std::string(100'000, 'x') + "@1ms"}, "--input-file"},
    {"input_file_endless", {"--input-file", "/dev/zero@1ms"}, "--input-file"},
    // Options that would mean nothing.
    {"press_of_no_time", {"--press", "SW1@1ms+0ms"}, "no press"},
    {"input_without_text", {"--input", "@1ms"}, "no text before the @"},
    {"run_for_with_limit", {"--run-for", "5ms", "--limit", "1s"}, "--limit bounds --until-idle"},
    {"semihosting_dir_empty", {"--semihosting", "--semihosting-dir", ""}, "a directory name"},
    {"cmdline_without_semihosting", {"--semihosting-cmdline", ""}, "needs --semihosting"},
    {"write_limit_without_semihosting",
     {"--semihosting-write-limit", "1MB"},
     "needs --semihosting"},
    {"console_unknown", {"--console", "tty"}, "--console wants"},
};

void PrintTo(const BadOption& c, std::ostream* os) {
    *os << c.name;
}

class BadOptions : public ::testing::TestWithParam<BadOption> {};

TEST_P(BadOptions, OneClearLineAndTheBadInputStatus) {
    const BadOption& c = GetParam();
    std::vector<std::string> arguments{ORVANE_FLASH_ELF};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const auto r = k60sim(arguments);
    expect_ended(r, c.name);
    EXPECT_EQ(r.exit_status, exit_bad_input) << c.name << ":\n" << r.err;
    expect_one_line(r, c.said, c.name);
    EXPECT_TRUE(r.out.empty()) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Options, BadOptions, ::testing::ValuesIn(bad_options),
                         case_name<BadOption>);

// A FIFO with no writer: refused at once, not waited for.
TEST(InputFile, AFifoIsRefusedWithoutWaitingForAWriter) {
    std::filesystem::create_directories(SCRATCH_DIR);
    const std::string fifo = std::string(SCRATCH_DIR) + "/input.fifo";
    std::filesystem::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const auto r = k60sim({ORVANE_FLASH_ELF, "--input-file", fifo + "@1ms"});
    std::filesystem::remove(fifo);
    expect_ended(r, "FIFO input");
    EXPECT_EQ(r.exit_status, exit_bad_input) << r.err;
    expect_one_line(r, "is a FIFO, not a regular file", "FIFO input");
}

// An output that cannot be written (a full disk: /dev/full) is one line and the
// bad-input status, whatever the output, never a run reported as clean.
struct WriteFailure {
    const char* name;
    std::vector<std::string> arguments; // after the image
    bool console_to_full;               // standard output on /dev/full too
    const char* said;
};

const WriteFailure write_failures[] = {
    {"trace", {"--trace", "/dev/full"}, false, "/dev/full"},
    {"vcd", {"--vcd", "/dev/full"}, false, "/dev/full"},
    {"svg", {"--svg", "/dev/full"}, false, "/dev/full"},
    {"console_on_standard_output", {}, true, "standard output"},
};

void PrintTo(const WriteFailure& c, std::ostream* os) {
    *os << c.name;
}

class WriteFailures : public ::testing::TestWithParam<WriteFailure> {};

TEST_P(WriteFailures, AreOneLineAndTheBadInputStatus) {
    const WriteFailure& c = GetParam();
    std::vector<std::string> arguments{K60SIM_ASAN, ORVANE_FLASH_ELF, "--quiet"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    if (c.console_to_full) {
        arguments.insert(arguments.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full"});
    }
    const auto r =
        robustness::run_process(arguments, std::chrono::seconds(60), sanitizer_environment);
    expect_ended(r, c.name);
    EXPECT_EQ(r.exit_status, exit_bad_input) << c.name << ":\n" << r.err;
    expect_one_line(r, c.said, c.name);
}

INSTANTIATE_TEST_SUITE_P(Outputs, WriteFailures, ::testing::ValuesIn(write_failures),
                         case_name<WriteFailure>);

// Faults of the chip or of the firmware: each run stops by itself with a
// diagnosis that names the cause, and a non-zero status.
struct FaultScenario {
    const char* name;
    std::string image;
    std::vector<std::string> arguments;
    int status;
    std::vector<std::string> diagnosis; // parts of the first line on standard error
    std::string console;                // a part of standard output ("" for none at all)
};

const FaultScenario fault_scenarios[] = {
    {"no_reference_clock",
     ORVANE_FLASH_ELF,
     {"--no-reference"},
     exit_diagnosis,
     {"stuck", "MCG_S", "pll_init"},
     ""},
    {"pll_never_locks",
     ORVANE_FLASH_ELF,
     {"--pll-never-locks"},
     exit_diagnosis,
     {"stuck", "MCG_S", "LOCK", "pll_init"},
     ""},
    {"watchdog_unlock_broken",
     FAULT_IMAGES_DIR "/wdog_broken.elf",
     {},
     exit_diagnosis,
     {"watchdog", "WDOG_UNLOCK", "reset"},
     ""},
    {"clock_gate_off",
     FAULT_IMAGES_DIR "/gate_off.elf",
     {},
     exit_fault,
     {"UART0", "clock gate"},
     "\r\n****default_isr entered on vector 3*****\r\r\n\r\n"},
};

void PrintTo(const FaultScenario& c, std::ostream* os) {
    *os << c.name;
}

class FaultScenarios : public ::testing::TestWithParam<FaultScenario> {};

TEST_P(FaultScenarios, StopWithADiagnosisAndANonZeroStatus) {
    const FaultScenario& c = GetParam();
    std::vector<std::string> arguments{c.image, "--quiet"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const auto r = k60sim(arguments);
    expect_ended(r, c.name);
    EXPECT_EQ(r.exit_status, c.status) << c.name << ":\n" << r.err;
    const auto lines = lines_of(r.err);
    ASSERT_FALSE(lines.empty()) << c.name << ": no diagnosis";
    for (const auto& part : c.diagnosis) {
        EXPECT_NE(lines[0].find(part), std::string::npos) << c.name << ": " << lines[0];
    }
    for (const auto& line : lines) {
        EXPECT_TRUE(line.starts_with("k60sim: ")) << c.name << ": " << line;
    }
    if (c.console.empty()) {
        EXPECT_TRUE(r.out.empty()) << c.name << ": " << r.out;
    } else {
        EXPECT_NE(r.out.find(c.console), std::string::npos) << c.name << ": " << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Chip, FaultScenarios, ::testing::ValuesIn(fault_scenarios),
                         case_name<FaultScenario>);

// Code run from RAM, then writes into its page: the hard fault's stack frame and
// two pushes at the top of RAM, where the core ran last. After ten such writes
// libunicorn allocates a bitmap of the page's code that it never frees (see
// lsan_suppressions.cpp). The run is clean, and so is its sanitizer report.
TEST(ResetEntryInRam, EndsWithoutASanitizerReport) {
    std::string image(24, '\0');
    put_word(image, 0, 0x20010000);  // SP: the top of RAM
    put_word(image, 4, 0x1FFF0001);  // reset: the cleared RAM, movs r0, r0 up to its end
    put_word(image, 8, 0x00000011);  // NMI
    put_word(image, 12, 0x00000011); // hard fault: push {r0-r7}; push {r0-r7}; b .
    put_word(image, 16, 0xB4FFB4FF);
    put_word(image, 20, 0x0000E7FE);
    const auto r = k60sim({scratch_file("ram_entry.bin", image), "--quiet"});
    expect_ended(r, "reset entry in RAM");
    EXPECT_EQ(r.exit_status, exit_fault) << "it ends in the hard fault handler: " << r.err;
}

TEST(NoArguments, OneClearLineAndTheBadInputStatus) {
    const auto r = k60sim({});
    expect_ended(r, "no arguments");
    EXPECT_EQ(r.exit_status, exit_bad_input);
    expect_one_line(r, "no image given", "no arguments");
}

} // namespace
