// The formatting engine as the target runs it: printf called on the image with
// its values passed under the target's ABI (a variadic call with values on the
// stack included) and its unsigned characters, down to the console bytes.
#include "case_name.hpp"
#include "registers.hpp"
#include "target.hpp"

#include <gtest/gtest.h>

#include <variant>

namespace firmware_test {
namespace {

using Argument = std::variant<std::uint32_t, std::string_view>; // a value, or a string's text

// Each value reaches the call as one 32-bit word, so a negative number is given in two's
// complement: 0xFFFFFFD6 is -42.
struct PrintfCase {
    const char* name;
    std::string_view format;
    std::vector<Argument> arguments;
    std::string_view console;
};

// A line feed in the format is expected as CR LF, but one that arrives through %s stays a lone LF.
// %c keeps the low byte of its word, so 0x142 prints 0x42, 'B'. That B starts a new literal
// because \xE9B would be read as one hex escape.
const PrintfCase printf_cases[] = {
    {"signed",
     "%d|%i|%d|%+d",
     {0xFFFFFFD6u, 2147483647u, 0x80000000u, 42u},
     "-42|2147483647|-2147483648|+42"},
    {"unsigned",
     "%u|%u|%x|%X|%o|%b",
     {0xFFFFFFFFu, 0u, 0x1Fu, 0xABCDEFu, 8u, 5u},
     "4294967295|0|1F|ABCDEF|10|101"},
    {"padding",
     "%5d|%-5d|%05d|%#08x",
     {0xFFFFFFD6u, 0xFFFFFFD6u, 0xFFFFFFD6u, 0x1Fu},
     "  -42|-42  |-0042|0x0000001F"},
    {"char_above_0x7f",
     "%c%c%c",
     {0xE9u, 0x142u, 0xFFu},
     "\xE9"
     "B\xFF"},
    {"format_bytes_above_0x7f", "\xB0%c\xFF\n", {std::uint32_t{'x'}}, "\xB0x\xFF\r\n"},
    {"string_bytes_above_0x7f",
     "%s|%5s|",
     {std::string_view("\xC4\xD6\n"), std::string_view("ab")},
     "\xC4\xD6\n|   ab|"},
    {"more_than_three_values",
     "%d %u %x %c %s %d %i %X",
     {1u, 2u, 0x3Au, std::uint32_t{'q'}, std::string_view("str"), 0xFFFFFFFAu, 7u, 0xBEEFu},
     "1 2 3A q str -6 7 BEEF"},
    {"null_string_then_value", "%s|%d", {0u, 7u}, "|7"},
    {"line_feeds", "a\nb\r\n", {}, "a\r\nb\r\r\n"},
};

class PrintfOnTarget : public ::testing::TestWithParam<PrintfCase> {};

TEST_P(PrintfOnTarget, SendsTheFormattedBytesAndReturnsTheirCount) {
    const PrintfCase& param = GetParam();
    Target target;
    target.bring_up();

    // Strings are placed 0x100 bytes apart, so a text that needs more room would run into the next
    // one.
    std::uint32_t free_ram = scratch_ram;
    const auto place = [&](std::string_view text) {
        const std::uint32_t at = target.place_string(text, free_ram);
        free_ram += 0x100;
        return at;
    };
    // The format takes the first of the four argument registers, which leaves three for values;
    // the row with eight values puts five on the stack.
    std::vector<std::uint32_t> words = {place(param.format)};
    for (const Argument& argument : param.arguments) {
        if (const auto* text = std::get_if<std::string_view>(&argument)) {
            words.push_back(place(*text));
        } else {
            // A plain 0 given for %s arrives as a null pointer, which is expected to print
            // nothing.
            words.push_back(std::get<std::uint32_t>(argument));
        }
    }
    const std::uint32_t count = target.machine.call("printf", words);
    target.wait(k60sim::milliseconds(5));

    EXPECT_EQ(target.console(), param.console);
    // The count includes the added carriage returns: "a\nb\r\n" is 5 characters in and 7 out.
    EXPECT_EQ(count, param.console.size());
}

INSTANTIATE_TEST_SUITE_P(Formats, PrintfOnTarget, ::testing::ValuesIn(printf_cases), ByRowName());

} // namespace
} // namespace firmware_test
