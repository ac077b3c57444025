/*
 * Turns an option's size text into a byte count: it splits the text after its leading digits,
 * looks the rest up in a unit table and multiplies, and it throws an Error quoting the text when
 * any step fails.
 */
#include "tools/session/byte_size.hpp"

#include "k60sim/error.hpp"
#include "k60sim/shown_value.hpp"

#include <charconv>
#include <limits>

namespace k60sim::tools {
namespace {

struct SizeUnit {
    std::string_view name;
    std::uint64_t bytes;
};

// Names must match exactly, so "mb" is refused, and so is "2.5GB", whose unit would be ".5GB".
// Only the names with an i count in powers of 1024.
constexpr SizeUnit size_units[] = {
    {"B", 1},
    {"kB", 1'000},
    {"KB", 1'000},
    {"MB", 1'000'000},
    {"GB", 1'000'000'000},
    {"KiB", 1ULL << 10},
    {"MiB", 1ULL << 20},
    {"GiB", 1ULL << 30},
};

} // namespace

ByteSize parse_byte_size(std::string_view text, std::string_view option, std::uint64_t smallest,
                         std::string_view smallest_text) {
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        ++digits;
    }
    const std::string_view unit_text = text.substr(digits);
    const SizeUnit* unit = nullptr;
    for (const SizeUnit& candidate : size_units) {
        if (candidate.name == unit_text) {
            unit = &candidate;
        }
    }
    std::uint64_t count = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + digits, count);
    // The null test must come before the division, which reads the unit. Dividing the maximum,
    // rather than multiplying first, keeps the check itself from overflowing, so the products
    // below are exact.
    if (digits == 0 || unit == nullptr || error != std::errc() ||
        count > std::numeric_limits<std::uint64_t>::max() / unit->bytes) {
        throw Error(std::string(option) +
                    " wants a size such as 500MB or 2GB (units B, kB, MB, GB, KiB, MiB, GiB), "
                    "not \"" +
                    shown_value(text) + "\"");
    }
    if (count * unit->bytes < smallest) {
        throw Error(std::string(option) + " must be at least " + std::string(smallest_text) +
                    ", not \"" + shown_value(text) + "\"");
    }
    return {count * unit->bytes,
            std::string(text.substr(0, digits)) + " " + std::string(unit_text)};
}

} // namespace k60sim::tools
