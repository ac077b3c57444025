// The firmware's own texts, as its design fixes them, and what they look like on the
// console. Format strings are kept as the firmware passes them to printf; the
// console form has every line feed sent as carriage return plus line feed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace firmware_test {

// A format string without conversions as the console receives it.
std::string on_console(std::string_view format);

inline constexpr std::string_view banner_opening = "\n\n";
inline constexpr std::string_view greeting = "\nHello World!!\n";

// One row of the reset-cause report.
struct ResetCause {
    bool high_register; // MC_SRSH, else MC_SRSL
    std::uint8_t bit;
    std::string_view message;
};
// The nine rows in the order the report tests them.
extern const ResetCause reset_causes[9];

// The messages that MC_SRSH and MC_SRSL select, in report order.
std::vector<std::string_view> reset_messages(std::uint8_t srsh, std::uint8_t srsl);

// Identification texts for each field's code.
std::string_view family_text(unsigned code);
std::string_view package_text(unsigned code);
std::string_view flash_text(unsigned code);
std::string_view ram_text(unsigned code);
inline constexpr std::string_view revision_format = "rev %d\n";

// The identification report for the three register values, on the console.
std::string identification_on_console(std::uint32_t sdid, std::uint32_t fcfg1, std::uint32_t sopt1);

// Everything the console shows after a boot with these register values.
std::string boot_console(std::uint8_t srsh, std::uint8_t srsl, std::uint32_t sdid,
                         std::uint32_t fcfg1, std::uint32_t sopt1);

} // namespace firmware_test
