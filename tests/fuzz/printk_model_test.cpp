// The fuzzer is only as good as its model: the engine's documented examples,
// run through the model.
#include "printk_model.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using printk_model::ArgKind;
using printk_model::Argument;

// A value of the list: a number, a string, a null string, or a "%n" target.
struct Value {
    std::uint32_t number = 0;
    // Empty for null() and for of() alike; the kind found in the format decides whether that means
    // a null string or a plain number.
    std::optional<std::string> text;
    static Value of(std::uint32_t n) { return {n, std::nullopt}; }
    static Value str(std::string s) { return {0, std::move(s)}; }
    static Value null() { return {}; }
};

struct Case {
    std::string format;
    std::vector<Value> values;
    // A std::string and not a C string, so that a row can expect a NUL among its bytes, given with
    // an explicit length.
    std::string expected;
};

// Pairs each value with the kind its directive takes. A row with the wrong number of values is
// reported here, and the loop then stops at the shorter list so that neither is read past its end.
std::vector<Argument> arguments_for(const std::string& format, const std::vector<Value>& values) {
    const auto kinds = printk_model::arguments_taken(format);
    EXPECT_EQ(kinds.size(), values.size()) << format;
    std::vector<Argument> args;
    for (std::size_t i = 0; i < kinds.size() && i < values.size(); ++i) {
        args.push_back({kinds[i], values[i].number, values[i].text});
    }
    return args;
}

const auto V = Value::of;
const auto S = Value::str;

// Rows with fewer values than directives show which ones take no argument. In "%lld|%hhd|%l%d" the
// conversions are l, h and %, each delivered as itself, and the letters after them are plain text:
// "ld|hd|%d".
const Case cases[] = {
    {"a\nb", {}, "a\r\nb"},
    {"\r\n", {}, "\r\r\n"},
    {"%d|%d|%i", {V(0), V(0x80000000), V(2147483647)}, "0|-2147483648|2147483647"},
    {"%5d|%-5d|%05d", {V(-42u), V(-42u), V(-42u)}, "  -42|-42  |-0042"},
    {"%5d|%-5d|%05d", {V(42), V(42), V(42)}, "   42|42   |00042"},
    {"%+d|% d|%+ d", {V(42), V(42), V(42)}, "+42| 42|+42"},
    {"%+d|% d|%+i", {V(0), V(0), V(-1u)}, "+0| 0|-1"},
    {"%+05d|% 05d|%-+5d|", {V(42), V(42), V(42)}, "+0042| 0042|+42  |"},
    {"%010d", {V(-42u)}, "-000000042"},
    {"%-05d|%0-5d|", {V(-42u), V(-42u)}, "-0042|-0042|"},
    {"%3d|%03d|%-3d|", {V(12345), V(12345), V(12345)}, "12345|12345|12345|"},
    {"%u|%+5u|% u|", {V(-1u), V(5), V(5)}, "4294967295|    5|5|"},
    {"%x|%X|%X", {V(0x1F), V(0xABCDEF), V(0x80000000)}, "1F|ABCDEF|80000000"},
    {"%#x|%#X|%#x", {V(0x1F), V(0x1F), V(0)}, "0x1F|0x1F|0x0"},
    {"%#8x|%#-8x|%#08x|%08x|%#3x|%#0-8x|",
     {V(0x1F), V(0x1F), V(0x1F), V(0x1F), V(0x1F), V(0x1F)},
     "    0x1F|0x1F    |0x0000001F|0000001F|0x1F|0x0000001F|"},
    {"%#5x|%#-5x|%#05x|", {V(0xA), V(0xA), V(0xA)}, "  0xA|0xA  |0x0000A|"},
    {"%p|%#p|%08p|%5p|", {V(0x1FFF0000), V(0x1F), V(0x1F), V(0)}, "1FFF0000|1F|0000001F|    0|"},
    {"%o|%#o|%5o|%-5o|%05o|%o",
     {V(8), V(8), V(8), V(8), V(8), V(0xFFFFFFFF)},
     "10|10|   10|10   |00010|37777777777"},
    {"%b|%#b|%8b|%08b|%b",
     {V(5), V(5), V(5), V(5), V(0xFFFFFFFF)},
     "101|101|     101|00000101|" + std::string(32, '1')},
    {"%u|%o|%b|%x", {V(0), V(0), V(0), V(0)}, "0|0|0|0"},
    {"%c%c%c", {V(0x41), V(0x142), V(0x0A)}, "AB\n"},
    {"%5c|%-5c|%c", {V(0x41), V(0x41), V(0)}, std::string("A|A|\0", 5)},
    {"%5s|%-5s|%05s|%.1s|", {S("hi"), S("hi"), S("hi"), S("hi")}, "   hi|hi   |   hi|hi|"},
    {"%5s|%-5s|%1s|", {S(""), S(""), S("abc")}, "     |     |abc|"},
    {"%s|%5s|%d", {Value::null(), Value::null(), V(7)}, "||7"},
    {"%s", {S("a\nb")}, "a\nb"},
    {"%%|%5%|%-5%|%%d", {}, "%|%|%|%d"},
    {"%q|%d|%f|%d", {V(7), V(8)}, "q|7|f|8"},
    {"%ld|%hd|%Ld|%lx", {V(1), V(2), V(3), V(0x1F)}, "1|2|3|1F"},
    {"%lld|%hhd|%l%d", {}, "ld|hd|%d"},
    {"%*d|%5-d|%.5.3d|", {}, "*d|-d|.3d|"},
    {"%.3d|%8.3d|%-8.3d|%05.2d|", {V(5), V(5), V(5), V(3)}, "5|       5|5       |00003|"},
    {"%5\n|", {}, "\n|"},
    {"%-#+ 0d|", {V(5)}, "+5|"},
    {"%105d", {V(1)}, std::string(104, ' ') + "1"},
};

// The count is compared with the size of the expected bytes, so a newline in the format, delivered
// as two characters, must also count as two.
TEST(PrintkModel, DeliversTheEngineDocumentedBytes) {
    for (const Case& c : cases) {
        const auto prediction =
            printk_model::predict(c.format, arguments_for(c.format, c.values), true);
        EXPECT_EQ(prediction.bytes, c.expected) << c.format;
        EXPECT_EQ(prediction.count, c.expected.size()) << c.format;
        EXPECT_TRUE(prediction.defined) << c.format;
        EXPECT_FALSE(prediction.unfinished) << c.format;
    }
}

// In the last row the first "%n" comes before any output and stores 0; "%5d" then delivers five
// characters, so the second stores 5.
TEST(PrintkModel, CountTargetsReceiveTheCountSoFar) {
    const struct {
        std::string format;
        std::vector<std::uint64_t> stored;
    } rows[] = {
        {"ab%n", {2}},
        {"a\nb%n", {4}},
        {"%n%5d%n", {0, 5}},
    };
    for (const auto& row : rows) {
        std::vector<Value> values;
        for (const ArgKind kind : printk_model::arguments_taken(row.format)) {
            // The 1 fits inside the five-character field, so the width alone sets the count. The 0
            // is a filler that keeps the lists equally long, as "%n" reads no value.
            values.push_back(V(kind == ArgKind::signed_int ? 1 : 0));
        }
        const auto prediction =
            printk_model::predict(row.format, arguments_for(row.format, values), true);
        EXPECT_EQ(prediction.stored, row.stored) << row.format;
    }
}

// Separates the two ways a prediction loses its plain meaning. A width of 2147483647 is still
// defined; one more is clamped and marked. Two fields can also exceed an int together: 2147483647
// + 1 = 2147483648. The "q" row is marked for its width although only one character is delivered.
TEST(PrintkModel, KnowsWhereTheRulesStop) {
    const struct {
        std::string format;
        bool defined;
        bool unfinished;
        std::uint64_t count;
    } rows[] = {
        {"ab%", true, true, 2},
        {"ab%-0", true, true, 2},
        {"ab%12.3l", true, true, 2},
        {"%2147483647d", true, false, 2147483647},
        {"%2147483648d", false, false, 2147483647},
        {"%99999999999d", false, false, 2147483647},
        {"%2147483647d%d", false, false, 2147483648},
        {"%99999999999q", false, false, 1},
    };
    for (const auto& row : rows) {
        // One value per argument taken, so rows without a complete directive get an empty list.
        std::vector<Value> values(printk_model::arguments_taken(row.format).size(), V(1));
        // Bytes are not kept, as some rows would otherwise build strings of two thousand million
        // characters.
        const auto prediction =
            printk_model::predict(row.format, arguments_for(row.format, values), false);
        EXPECT_EQ(prediction.defined, row.defined) << row.format;
        EXPECT_EQ(prediction.unfinished, row.unfinished) << row.format;
        EXPECT_EQ(prediction.count, row.count) << row.format;
        EXPECT_TRUE(prediction.bytes.empty()) << row.format;
    }
}

} // namespace
