// The formatting engine against its rules: conversions, flags, widths, the "0x"
// prefix, unsupported conversions, "%n", destinations and unfinished formats.
#include "engine.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

int call_printk(PRINTK_INFO* info, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int result = printk(info, fmt, ap);
    va_end(ap);
    return result;
}

// One row: what the engine must produce for one call, given as the call's
// arguments (format and values). The same call is made through printk (to a
// buffer and to a function) and through printf.
struct FormatCase {
    const char* call;     // the arguments as written, for messages
    std::string expected; // the bytes produced, NULs included
    int count;            // the call's result
    int (*to_printk)(PRINTK_INFO*);
    int (*to_printf)();
};

void PrintTo(const FormatCase& row, std::ostream* out) {
    *out << row.call;
}

#define FORMAT_CASE(expected_bytes, expected_count, ...)                                           \
    FormatCase {                                                                                   \
#__VA_ARGS__, std::string(expected_bytes, sizeof(expected_bytes) - 1), expected_count,   \
            [](PRINTK_INFO* info) { return call_printk(info, __VA_ARGS__); },                    \
            [] { return orvane_printf(__VA_ARGS__); }         \
    }

const char* const null_string = nullptr;

const FormatCase format_cases[] = {
    // Plain text: every line feed of the format becomes CR LF, nothing else changes.
    FORMAT_CASE("", 0, ""),
    FORMAT_CASE("a\r\nb", 4, "a\nb"),
    FORMAT_CASE("\r\r\n", 3, "\r\n"),
    FORMAT_CASE("\x80\xFF\t", 3, "\x80\xFF\t"),

    // Signed decimal.
    FORMAT_CASE("0", 1, "%d", 0),
    FORMAT_CASE("-2147483648", 11, "%d", -2147483647 - 1),
    FORMAT_CASE("2147483647", 10, "%i", 2147483647),
    FORMAT_CASE("  -42|-42  |-0042", 17, "%5d|%-5d|%05d", -42, -42, -42),
    FORMAT_CASE("   42|42   |00042", 17, "%5d|%-5d|%05d", 42, 42, 42),
    FORMAT_CASE("+42| 42|+42", 11, "%+d|% d|%+ d", 42, 42, 42),
    FORMAT_CASE("+0| 0", 5, "%+d|% d", 0, 0),
    FORMAT_CASE("-1", 2, "%+i", -1),
    FORMAT_CASE("+0042| 0042|+42  |", 18, "%+05d|% 05d|%-+5d|", 42, 42, 42),
    FORMAT_CASE("-000000042", 10, "%010d", -42),
    FORMAT_CASE("-0042|-0042|", 12, "%-05d|%0-5d|", -42, -42),
    FORMAT_CASE("12345|12345|12345|", 18, "%3d|%03d|%-3d|", 12345, 12345, 12345),
    FORMAT_CASE("+5|", 3, "%-#+ 0d|", 5),

    // Unsigned conversions: no sign flags.
    FORMAT_CASE("4294967295", 10, "%u", -1),
    FORMAT_CASE("    5|5|", 8, "%+5u|% u|", 5u, 5u),
    FORMAT_CASE("0|0|0|0", 7, "%u|%o|%b|%x", 0u, 0u, 0u, 0u),

    // Hexadecimal: upper-case digits for "%x" too; "0x" outside a zero-padded width.
    FORMAT_CASE("1F|ABCDEF", 9, "%x|%X", 0x1Fu, 0xABCDEFu),
    FORMAT_CASE("80000000", 8, "%X", 0x80000000u),
    FORMAT_CASE("FFFFFFFF", 8, "%x", 0xFFFFFFFFu),
    FORMAT_CASE("0x1F|0x1F|0x0", 13, "%#x|%#X|%#x", 0x1Fu, 0x1Fu, 0u),
    FORMAT_CASE("    0x1F|", 9, "%#8x|", 0x1Fu),
    FORMAT_CASE("0x1F    |", 9, "%#-8x|", 0x1Fu),
    FORMAT_CASE("0x0000001F", 10, "%#08x", 0x1Fu),
    FORMAT_CASE("0000001F", 8, "%08x", 0x1Fu),
    FORMAT_CASE("0x1F|", 5, "%#3x|", 0x1Fu),
    FORMAT_CASE("0x0000001F|", 11, "%#0-8x|", 0x1Fu),
    FORMAT_CASE("  0xA|0xA  |0x0000A|", 20, "%#5x|%#-5x|%#05x|", 0xAu, 0xAu, 0xAu),

    // Pointers: hexadecimal, never a prefix.
    FORMAT_CASE("1FFF0000|1F|0000001F", 20, "%p|%#p|%08p", 0x1FFF0000u, 0x1Fu, 0x1Fu),
    FORMAT_CASE("    0|", 6, "%5p|", 0u),

    // Octal and base 2.
    FORMAT_CASE("10|10|   10|10   |00010", 23, "%o|%#o|%5o|%-5o|%05o", 8u, 8u, 8u, 8u, 8u),
    FORMAT_CASE("37777777777", 11, "%o", 0xFFFFFFFFu),
    FORMAT_CASE("101|101|     101|00000101", 25, "%b|%#b|%8b|%08b", 5u, 5u, 5u, 5u),
    FORMAT_CASE("11111111111111111111111111111111", 32, "%b", 0xFFFFFFFFu),

    // Every digit count of a radix, its largest value and its powers: the first
    // digit's place is the highest power of the radix not above the value.
    FORMAT_CASE("9|10|999999999|1000000000", 25, "%u|%u|%u|%u", 9u, 10u, 999999999u, 1000000000u),
    FORMAT_CASE("-1000000000|-999999999", 22, "%d|%i", -1000000000, -999999999),
    FORMAT_CASE("F|10|FFFFFFF|10000000", 21, "%X|%X|%X|%X", 0xFu, 0x10u, 0xFFFFFFFu, 0x10000000u),
    FORMAT_CASE("7|10|10000000000", 16, "%o|%o|%o", 7u, 8u, 010000000000u),
    FORMAT_CASE("10000000000000000000000000000000", 32, "%b", 0x80000000u),

    // Characters: the low 8 bits, delivered as they are; no width.
    FORMAT_CASE("AB\n", 3, "%c%c%c", 0x41, 0x142, 0x0A),
    FORMAT_CASE("A|A|", 4, "%5c|%-5c|", 0x41, 0x41),
    FORMAT_CASE("\0", 1, "%c", 0),

    // Strings: space padding only; a null pointer prints nothing and takes its value.
    FORMAT_CASE("   hi|hi   |   hi|hi|", 21, "%5s|%-5s|%05s|%.1s|", "hi", "hi", "hi", "hi"),
    FORMAT_CASE("     |     |", 12, "%5s|%-5s|", "", ""),
    FORMAT_CASE("abc|", 4, "%1s|", "abc"),
    FORMAT_CASE("||7", 3, "%s|%5s|%d", null_string, null_string, 7),
    FORMAT_CASE("a\nb", 3, "%s", "a\nb"),
    FORMAT_CASE("hi   |hi   |", 12, "%-05s|%0-5s|", "hi", "hi"),

    // A conversion character outside the table is printed as itself, takes no value.
    FORMAT_CASE("%|%|%|", 6, "%%|%5%|%-5%|"),
    FORMAT_CASE("%d", 2, "%%d"),
    FORMAT_CASE("q|7", 3, "%q|%d", 7),
    FORMAT_CASE("f|7", 3, "%f|%d", 7),
    FORMAT_CASE("*d|-d|.3d|", 10, "%*d|%5-d|%.5.3d|"),
    FORMAT_CASE("\n|", 2, "%5\n|"),

    // Precision and length letters are read and ignored.
    FORMAT_CASE("1|2|3|1F", 8, "%ld|%hd|%Ld|%lx", 1, 2, 3, 0x1Fu),
    FORMAT_CASE("ld|hd|", 6, "%lld|%hhd|"),
    FORMAT_CASE("%d", 2, "%l%d"),
    FORMAT_CASE("5|       5|5       |", 20, "%.3d|%8.3d|%-8.3d|", 5, 5, 5),
    FORMAT_CASE("00003|", 6, "%05.2d|", 3),

    // Widths past 2147483647 saturate instead of overflowing (widths a conversion
    // does not honour are dropped, so these print short).
    FORMAT_CASE("q|", 2, "%99999999999q|"),
    FORMAT_CASE("A|", 2, "%2147483648c|", 0x41),
    FORMAT_CASE("%", 1, "%-0004294967306%"),
    FORMAT_CASE("|", 1, "%2147483647s|", null_string),
};

std::string case_name(const testing::TestParamInfo<FormatCase>& info) {
    std::string name = "row" + std::to_string(info.index) + "_";
    for (const char c : std::string(info.param.call)) {
        if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
            name.push_back(c);
        } else if (name.back() != '_') {
            name.push_back('_');
        }
        if (name.size() > 40) {
            break;
        }
    }
    return name;
}

std::string& function_received() {
    static std::string received;
    return received;
}

void record_character(char ch) {
    function_received().push_back(static_cast<char>(ch));
}

class FormatTable : public testing::TestWithParam<FormatCase> {};

TEST_P(FormatTable, StoresExactlyTheExpectedBytesInTheBuffer) {
    const FormatCase& row = GetParam();
    constexpr char untouched = '\x5A';
    std::vector<char> buffer(row.expected.size() + 16, untouched);
    PRINTK_INFO info{PRINTK_DEST_BUFFER, nullptr, buffer.data()};

    EXPECT_EQ(row.to_printk(&info), row.count) << row.call;
    EXPECT_EQ(std::string(buffer.data(), row.expected.size()), row.expected) << row.call;
    EXPECT_EQ(info.loc, buffer.data() + row.expected.size()) << row.call;
    for (std::size_t i = row.expected.size(); i < buffer.size(); ++i) {
        ASSERT_EQ(buffer[i], untouched) << row.call << ": byte " << i << " written past the end";
    }
}

TEST_P(FormatTable, HandsTheSameBytesToTheFunction) {
    const FormatCase& row = GetParam();
    function_received().clear();
    PRINTK_INFO info{PRINTK_DEST_FUNC, record_character, nullptr};

    EXPECT_EQ(row.to_printk(&info), row.count) << row.call;
    EXPECT_EQ(function_received(), row.expected) << row.call;
    EXPECT_EQ(info.loc, nullptr) << row.call;
}

TEST_P(FormatTable, PrintfSendsTheSameBytesToTheConsole) {
    const FormatCase& row = GetParam();
    out_char_received().clear();

    EXPECT_EQ(row.to_printf(), row.count) << row.call;
    EXPECT_EQ(out_char_received(), row.expected) << row.call;
}

INSTANTIATE_TEST_SUITE_P(Printk, FormatTable, testing::ValuesIn(format_cases), case_name);

// "%n" stores the count so far, carriage returns included, and delivers nothing.
TEST(FormatCountStore, StoresTheCountSoFar) {
    struct Row {
        const char* format;
        std::string expected;
        int stored;
    };
    const Row rows[] = {
        {"ab%n", "ab", 2},
        {"a\nb%n", "a\r\nb", 4},
        {"%nxy", "xy", 0},
        {"%5%%n|", "%|", 1},
    };
    for (const Row& row : rows) {
        char buffer[16] = {};
        PRINTK_INFO info{PRINTK_DEST_BUFFER, nullptr, buffer};
        int stored = -1;
        const int count = call_printk(&info, row.format, &stored);
        EXPECT_EQ(stored, row.stored) << row.format;
        EXPECT_EQ(std::string(buffer, info.loc), row.expected) << row.format;
        EXPECT_EQ(count, static_cast<int>(row.expected.size())) << row.format;
    }
}

// Any destination code other than 1 and 2: characters are counted and go nowhere.
TEST(FormatUnknownDestination, CountsButDeliversNothing) {
    for (const int dest : {0, 3, -1}) {
        char buffer[16];
        std::memset(buffer, 0x5A, sizeof(buffer));
        function_received().clear();
        PRINTK_INFO info{dest, record_character, buffer};

        EXPECT_EQ(call_printk(&info, "x%dy\n", 10), 6) << "dest " << dest;
        EXPECT_EQ(info.loc, buffer) << "dest " << dest;
        EXPECT_EQ(function_received(), "") << "dest " << dest;
        for (const char c : buffer) {
            ASSERT_EQ(c, '\x5A') << "dest " << dest;
        }
    }
}

// A format placed at the very end of a readable page, followed by a page that
// cannot be read: reading one byte past its NUL faults.
class GuardedFormat {
  public:
    GuardedFormat() : page_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))) {
        void* memory =
            mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) {
            throw std::runtime_error("cannot map the guarded pages");
        }
        memory_ = static_cast<char*>(memory);
        if (mprotect(memory_ + page_, page_, PROT_NONE) != 0) {
            throw std::runtime_error("cannot protect the guard page");
        }
    }
    ~GuardedFormat() { munmap(memory_, 2 * page_); }
    GuardedFormat(const GuardedFormat&) = delete;
    GuardedFormat& operator=(const GuardedFormat&) = delete;

    const char* place(const std::string& format) {
        char* at = memory_ + page_ - (format.size() + 1);
        std::memcpy(at, format.c_str(), format.size() + 1);
        return at;
    }

  private:
    std::size_t page_;
    char* memory_ = nullptr;
};

// A format that ends in the middle of a conversion stops at its NUL: what came
// before is delivered, the unfinished conversion delivers nothing and takes no value.
TEST(FormatUnfinishedConversion, StopsAtTheNul) {
    struct Row {
        std::string format;
        std::string expected;
    };
    const Row rows[] = {
        {"%", ""},      {"ab%", "ab"},        {"%-", ""},   {"%-+ 0#", ""},
        {"%5", ""},     {"%05", ""},          {"%12.", ""}, {"%3.45", ""},
        {"%l", ""},     {"%5.2h", ""},        {"%L", ""},   {"x\n%", "x\r\n"},
        {"%d|%", "7|"}, {"%99999999999", ""}, {"%%%", "%"}, {"%.", ""},
    };
    GuardedFormat guard;
    for (const Row& row : rows) {
        char buffer[16] = {};
        PRINTK_INFO info{PRINTK_DEST_BUFFER, nullptr, buffer};
        const int count = call_printk(&info, guard.place(row.format), 7);
        EXPECT_EQ(std::string(buffer, info.loc), row.expected) << row.format;
        EXPECT_EQ(count, static_cast<int>(row.expected.size())) << row.format;
    }
}

TEST(FormatStrlen, CountsBytesBeforeTheNul) {
    struct Row {
        const char* str;
        int length;
    };
    const Row rows[] = {{nullptr, 0}, {"", 0}, {"abc", 3}, {"\x80\xFF", 2}, {"a\0b", 1}};
    for (const Row& row : rows) {
        EXPECT_EQ(orvane_strlen(row.str), row.length) << (row.str ? row.str : "(null)");
    }
}

} // namespace
