// An independent model of the formatting engine's rules: what `printk` must
// deliver for a format and its values. It shares no code with the engine, so a
// fault in either shows up as a difference between the two.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace printk_model {

// What one conversion takes from the argument list.
enum class ArgKind {
    signed_int,   // "d", "i"
    unsigned_int, // "u", "o", "b", "x", "X", "p"
    character,    // "c"
    string,       // "s": a pointer to a NUL-terminated string, or null
    count_target, // "n": a pointer to an int
};

struct Argument {
    ArgKind kind = ArgKind::unsigned_int;
    std::uint32_t value = 0;         // the 32-bit value, for every kind but string and count_target
    std::optional<std::string> text; // for string: the characters (no NUL), nullopt for null
};

// The widest field width the rules fix: wider ones overflow the engine's int.
// Beyond the rules the model follows the engine's documented choices: a wider
// field is taken as this wide, and the count wraps modulo 2^32 like an unsigned
// int (compare counts as std::uint32_t).
constexpr std::uint64_t widest_defined_width = 2147483647;

struct Prediction {
    std::string bytes;                 // what is delivered (only when asked for)
    std::uint64_t count = 0;           // how many characters are delivered
    std::vector<std::uint64_t> stored; // the value each "%n" stores, in order
    // False when the format leaves the ground the rules fix: a width above
    // widest_defined_width, or more characters than an int counts. The
    // prediction then holds what the engine's documented choices give.
    bool defined = true;
    // True when the format ends inside a directive (after its "%"). The rules
    // only say that the engine stops at the NUL; the model, like the engine's
    // documented choice, delivers nothing for the unfinished directive.
    bool unfinished = false;
};

// The arguments the format takes, in order.
std::vector<ArgKind> arguments_taken(std::string_view format);

// What the engine delivers for `format` with `args` (one per arguments_taken()
// entry). With keep_bytes false only the count and the "%n" values are worked
// out, so huge widths cost nothing.
Prediction predict(std::string_view format, const std::vector<Argument>& args, bool keep_bytes);

} // namespace printk_model
