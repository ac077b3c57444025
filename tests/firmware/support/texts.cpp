/*
 * Builds the text that the console should show after a boot, working only from register values. A
 * table picks the reset messages and four lookups translate the identification fields, each with a
 * fallback for unlisted codes. boot_console joins these pieces with the banner and the greeting,
 * and every piece goes through on_console to get its line ends. The lookups return views of string
 * literals, so their results stay valid for the whole run.
 */
#include "texts.hpp"

#include <iterator>

namespace firmware_test {

// A carriage return already in the text stays, so "\r\n" comes out as "\r\r\n".
std::string on_console(std::string_view format) {
    std::string text;
    for (const char c : format) {
        if (c == '\n') {
            text += '\r';
        }
        text += c;
    }
    return text;
}

// The same bit means different things in the two registers: 0x04 is a software reset in the high
// one and a loss of clock in the low one.
const ResetCause reset_causes[9] = {
    {true, 0x04, "Software Reset\n"},       {true, 0x02, "Core Lockup Event Reset\n"},
    {true, 0x01, "JTAG Reset\n"},           {false, 0x80, "Power-on Reset\n"},
    {false, 0x40, "External Pin Reset\n"},  {false, 0x20, "Watchdog(COP) Reset\n"},
    {false, 0x04, "Loss of Clock Reset\n"}, {false, 0x02, "Low-voltage Detect Reset\n"},
    {false, 0x01, "LLWU Reset\n"},
};

// Several causes can be reported at once, and bits without a row are ignored. With srsh 0x04 and
// srsl 0x80 the result is the software reset, then the power-on reset.
std::vector<std::string_view> reset_messages(std::uint8_t srsh, std::uint8_t srsl) {
    std::vector<std::string_view> messages;
    for (const ResetCause& cause : reset_causes) {
        if (((cause.high_register ? srsh : srsl) & cause.bit) != 0) {
            messages.push_back(cause.message);
        }
    }
    return messages;
}

std::string_view family_text(unsigned code) {
    static constexpr std::string_view known[] = {"\nK10-", "\nK20-", "\nK30-", "\nK40-", "\nK60-"};
    return code < std::size(known) ? known[code] : "\nUnrecognized Kinetis family device.\n";
}

std::string_view package_text(unsigned code) {
    switch (code) {
    case 2:
        return "32pin\n";
    case 4:
        return "48pin\n";
    case 5:
        return "64pin\n";
    case 6:
        return "80pin\n";
    case 7:
        return "81pin\n";
    case 8:
        return "100pin\n";
    case 9:
        return "104pin\n";
    case 10:
        return "144pin\n";
    case 12:
        return "196pin\n";
    case 14:
        return "256pin\n";
    default:
        return "\nUnrecognized Kinetis package code.\n";
    }
}

std::string_view flash_text(unsigned code) {
    static constexpr std::string_view known[] = {
        "12 kBytes of P-flash\t",  "16 kBytes of P-flash\t",  "32 kBytes of P-flash\t",
        "48 kBytes of P-flash\t",  "64 kBytes of P-flash\t",  "96 kBytes of P-flash\t",
        "128 kBytes of P-flash\t", "192 kBytes of P-flash\t", "256 kBytes of P-flash\t",
        "320 kBytes of P-flash\t", "384 kBytes of P-flash\t", "448 kBytes of P-flash\t",
        "512 kBytes of P-flash\t"};
    // Codes 0 to 12 index the table and 0xFF has its own text; 13 to 254 get the error text.
    if (code < std::size(known)) {
        return known[code];
    }
    return code == 0xFF ? "Full size P-flash\t" : "ERR!! Undefined P-flash size\n";
}

std::string_view ram_text(unsigned code) {
    switch (code) {
    case 5:
        return " 32 kBytes of RAM\n\n";
    case 7:
        return " 64 kBytes of RAM\n\n";
    case 8:
        return " 96 kBytes of RAM\n\n";
    case 9:
        return " 128 kBytes of RAM\n\n";
    default:
        return " ERR!! Undefined RAM size\n\n";
    }
}

std::string identification_on_console(std::uint32_t sdid, std::uint32_t fcfg1,
                                      std::uint32_t sopt1) {
    // An sdid of 0x14A gives family 4 (K60), package 10 (144pin) and revision 0. The flash code is
    // the top byte of fcfg1, and a sopt1 of 0x9000 selects 128 kBytes of RAM.
    return on_console(family_text((sdid >> 4) & 0x7)) + on_console(package_text(sdid & 0xF)) +
           on_console("rev " + std::to_string((sdid >> 12) & 0xF) + "\n") +
           on_console(flash_text(fcfg1 >> 24)) + on_console(ram_text((sopt1 >> 12) & 0xF));
}

std::string boot_console(std::uint8_t srsh, std::uint8_t srsl, std::uint32_t sdid,
                         std::uint32_t fcfg1, std::uint32_t sopt1) {
    std::string text = on_console(banner_opening);
    for (const std::string_view message : reset_messages(srsh, srsl)) {
        text += on_console(message);
    }
    return text + identification_on_console(sdid, fcfg1, sopt1) + on_console(greeting);
}

} // namespace firmware_test
