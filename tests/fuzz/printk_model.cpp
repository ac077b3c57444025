// The model works from the engine's layout rules (sign or prefix, fill, digits)
// rather than from its step-by-step procedure, so that it is a second opinion.
#include "printk_model.hpp"

#include <limits>

namespace printk_model {
namespace {

// Predicts what a format delivers by parsing each directive into flags, width and conversion, then
// laying out the whole field at once. arguments_taken() and predict() walk the format with the
// same read_directive() and kind_of(), which keeps the argument list in step with the directives
// that consume it. A caller gets the kinds from the first, builds one Argument for each, and
// passes them to the second. All output goes through Output, which counts every character and
// stores the bytes only on request.
struct Directive {
    bool left = false;  // "-"
    bool plus = false;  // "+"
    bool space = false; // " "
    bool zero = false;  // "0"
    bool alt = false;   // "#"
    std::uint64_t width = 0;
    bool width_beyond_rules = false;
    std::optional<char> conversion; // none: the format ends inside the directive
};

// Reads the directive (flags, width, precision, length, conversion) after a "%"
// at format[at]; returns it and the index
// just past it.
std::pair<Directive, std::size_t> read_directive(std::string_view format, std::size_t at) {
    Directive directive;
    std::size_t i = at + 1;
    // Flags may come in any order and repeat. A leading 0 is taken here, so "%-05d" gives left,
    // zero and width 5.
    for (; i < format.size(); ++i) {
        const char c = format[i];
        if (c == '-') {
            directive.left = true;
        } else if (c == '+') {
            directive.plus = true;
        } else if (c == ' ') {
            directive.space = true;
        } else if (c == '0') {
            directive.zero = true;
        } else if (c == '#') {
            directive.alt = true;
        } else {
            break;
        }
    }
    for (; i < format.size() && format[i] >= '0' && format[i] <= '9'; ++i) {
        const auto digit = static_cast<std::uint64_t>(format[i] - '0');
        directive.width = directive.width * 10 + digit;
        // Clamping after each digit keeps the next multiplication far below the 64-bit limit,
        // however many digits follow. 2147483648 becomes 2147483647 with the flag set.
        if (directive.width > widest_defined_width) {
            directive.width = widest_defined_width;
            directive.width_beyond_rules = true;
        }
    }
    // A precision is skipped without effect, and only one: in "%.5.3d" the second dot becomes the
    // conversion, so ".3d" is delivered.
    if (i < format.size() && format[i] == '.') {
        ++i;
        while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
            ++i;
        }
    }
    // Only one length letter is skipped. In "%lld" the second l is the conversion, which gives
    // "ld".
    if (i < format.size() && (format[i] == 'h' || format[i] == 'l' || format[i] == 'L')) {
        ++i;
    }
    if (i < format.size()) {
        directive.conversion = format[i];
        ++i;
    }
    return {directive, i};
}

// No value means that the conversion takes no argument and predict() delivers the character
// itself; this covers "%%" as well.
std::optional<ArgKind> kind_of(char conversion) {
    switch (conversion) {
    case 'd':
    case 'i':
        return ArgKind::signed_int;
    case 'u':
    case 'o':
    case 'b':
    case 'x':
    case 'X':
    case 'p':
        return ArgKind::unsigned_int;
    case 'c':
        return ArgKind::character;
    case 's':
        return ArgKind::string;
    case 'n':
        return ArgKind::count_target;
    default:
        return std::nullopt;
    }
}

// The delivered characters, kept or only counted.
class Output {
  public:
    explicit Output(bool keep) : keep_(keep) {}
    void put(char c) { put(std::string_view(&c, 1)); }
    // Text is added unchanged: the carriage return before a newline is added in predict(), for
    // literal format characters only.
    void put(std::string_view text) {
        if (keep_) {
            bytes_ += text;
        }
        count_ += text.size();
    }
    // Pads a field whose content is `used` characters long to `width`.
    void fill(char c, std::uint64_t used, std::uint64_t width) {
        // The subtraction below is unsigned, so content wider than the field must leave here or
        // the fill would wrap to a huge count.
        if (width <= used) {
            return;
        }
        if (keep_) {
            bytes_.append(width - used, c);
        }
        count_ += width - used;
    }
    std::uint64_t count() const { return count_; }
    std::string take_bytes() { return std::move(bytes_); }

  private:
    bool keep_;
    std::string bytes_;
    std::uint64_t count_ = 0;
};

std::string digits_of(std::uint64_t magnitude, unsigned radix) {
    std::string reversed;
    // The body runs once even for 0, which therefore yields the digit "0".
    do {
        const auto d = static_cast<unsigned>(magnitude % radix);
        reversed += static_cast<char>(d < 10 ? '0' + d : 'A' + (d - 10));
        magnitude /= radix;
    } while (magnitude != 0);
    return {reversed.rbegin(), reversed.rend()};
}

unsigned radix_of(char conversion) {
    switch (conversion) {
    case 'o':
        return 8;
    case 'b':
        return 2;
    case 'x':
    case 'X':
    case 'p':
        return 16;
    default:
        return 10;
    }
}

// Sign or prefix, fill and digits of one numeric field, by the layout table.
void put_number(Output& out, const Directive& directive, char conversion, std::uint32_t value) {
    std::string lead; // the sign character or the "0x" prefix
    std::string digits;
    // Tells whether the lead uses up part of a zero-filled width. It does for a sign: "%05d" of
    // -42 gives "-0042". It does not for "0x": "%#08x" of 0x1F gives "0x0000001F", ten characters.
    bool lead_counts_in_zero_fill = true;
    if (conversion == 'd' || conversion == 'i') {
        const auto signed_value = static_cast<std::int32_t>(value);
        // Widened to 64 bits before negating, because 2147483648, the magnitude of the lowest
        // value, does not fit in 32 bits.
        const auto magnitude = signed_value < 0 ? -static_cast<std::int64_t>(signed_value)
                                                : static_cast<std::int64_t>(signed_value);
        digits = digits_of(static_cast<std::uint64_t>(magnitude), 10);
        if (signed_value < 0) {
            lead = "-";
        } else if (directive.plus) {
            lead = "+";
        } else if (directive.space) {
            lead = " ";
        }
    } else {
        digits = digits_of(value, radix_of(conversion));
        if ((conversion == 'x' || conversion == 'X') && directive.alt) {
            lead = "0x";
            lead_counts_in_zero_fill = false;
        }
    }
    const std::uint64_t content = lead.size() + digits.size();
    // Tested before left, so zero wins when both are given: "%-05d" of -42 is "-0042".
    if (directive.zero) {
        out.put(lead);
        out.fill('0', lead_counts_in_zero_fill ? content : digits.size(), directive.width);
        out.put(digits);
    } else if (directive.left) {
        out.put(lead);
        out.put(digits);
        out.fill(' ', content, directive.width);
    } else {
        out.fill(' ', content, directive.width);
        out.put(lead);
        out.put(digits);
    }
}

void put_string(Output& out, const Directive& directive, const std::optional<std::string>& text) {
    // A null string delivers nothing, not even the padding of its width.
    if (!text) {
        return;
    }
    if (directive.left) {
        out.put(*text);
        out.fill(' ', text->size(), directive.width);
    } else {
        out.fill(' ', text->size(), directive.width);
        out.put(*text);
    }
}

} // namespace

std::vector<ArgKind> arguments_taken(std::string_view format) {
    std::vector<ArgKind> kinds;
    std::size_t i = 0;
    while (i < format.size()) {
        if (format[i] != '%') {
            ++i;
            continue;
        }
        const auto [directive, next] = read_directive(format, i);
        if (directive.conversion) {
            if (const auto kind = kind_of(*directive.conversion)) {
                kinds.push_back(*kind);
            }
        }
        i = next;
    }
    return kinds;
}

Prediction predict(std::string_view format, const std::vector<Argument>& args, bool keep_bytes) {
    Prediction prediction;
    Output out(keep_bytes);
    std::size_t next_arg = 0;
    std::size_t i = 0;
    while (i < format.size()) {
        const char c = format[i];
        if (c != '%') {
            if (c == '\n') {
                out.put("\r\n");
            } else {
                out.put(c);
            }
            ++i;
            continue;
        }
        const auto [directive, next] = read_directive(format, i);
        i = next;
        if (directive.width_beyond_rules) {
            prediction.defined = false;
        }
        if (!directive.conversion) {
            prediction.unfinished = true;
            break;
        }
        const char conversion = *directive.conversion;
        const auto kind = kind_of(conversion);
        // Width and flags are ignored here: "%5%" delivers a single "%". A newline reached this
        // way gets no carriage return.
        if (!kind) {
            out.put(conversion);
            continue;
        }
        // at() throws if args holds fewer entries than the format takes.
        const Argument& arg = args.at(next_arg++);
        switch (*kind) {
        case ArgKind::signed_int:
        case ArgKind::unsigned_int:
            put_number(out, directive, conversion, arg.value);
            break;
        case ArgKind::character:
            // Only the low byte counts, so 0x142 delivers "B"; the width is not applied.
            out.put(static_cast<char>(arg.value & 0xFF));
            break;
        case ArgKind::string:
            put_string(out, directive, arg.text);
            break;
        case ArgKind::count_target:
            // Stores the characters delivered before this point, added carriage returns included:
            // "a\nb%n" stores 4.
            prediction.stored.push_back(out.count());
            break;
        }
    }
    prediction.count = out.count();
    if (prediction.count > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
        prediction.defined = false;
    }
    prediction.bytes = out.take_bytes();
    return prediction;
}

} // namespace printk_model
