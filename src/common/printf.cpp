// The formatting engine: printk turns a format string and its values into single
// characters for a PRINTK_INFO destination; printf binds it to the serial console.
// All working state lives in the call's frame, so calls may nest (an exception
// handler printing while thread code prints). The frame is kept small for that
// reason: a printf nested in another one costs the stack of both, so the digits
// of a number are produced most significant first, without a digit buffer.
#include "common.h"

namespace {

constexpr int PRINTK_LEFT_JUSTIFY = 0x01; // "-": spaces after the field
constexpr int PRINTK_FORCE_SIGN = 0x02;   // "+": "+" before a non-negative signed value
constexpr int PRINTK_SPACE_SIGN = 0x04;   // " ": " " before it, unless "+"
constexpr int PRINTK_ZERO_PAD = 0x08;     // "0": zeros after sign or prefix; outranks "-"
constexpr int PRINTK_ALT_FORM = 0x10;     // "#": "0x" before "%x" and "%X"

constexpr int WIDTH_LIMIT = 0x7FFFFFFF;

// Where one call's characters go, and how many it has produced. The count is
// unsigned so that it wraps instead of overflowing: even an output longer than
// INT_MAX characters has a defined count.
struct Output {
    PRINTK_INFO* info;
    unsigned int count;
};

// Delivers the low 8 bits of `c` to the destination and counts it. A function
// destination is entered as the last thing done (a tail call), so the sink runs
// without a frame of this routine below it.
__attribute__((noinline)) void printk_putc(Output* out, int c) {
    ++out->count;
    PRINTK_INFO* const info = out->info;
    const char ch = static_cast<char>(c);
    if (info->dest == PRINTK_DEST_BUFFER) {
        char* const loc = info->loc;
        *loc = ch;
        info->loc = loc + 1;
    } else if (info->dest == PRINTK_DEST_FUNC) {
        info->func(ch);
    }
}

// The place of the most significant digit of a value, the highest power of the
// radix that is not above it (1 for a value of 0), and the number of digits.
struct Places {
    unsigned int top;
    int digits;
};

// Multiplies up to the one quotient value / radix, so that it never overflows.
Places printk_places(unsigned int value, unsigned int radix) {
    const unsigned int limit = value / radix;
    Places places{1, 1};
    while (places.top <= limit) {
        places.top *= radix;
        ++places.digits;
    }
    return places;
}

// The digit character of 0 to 15: "0" to "9", then upper-case "A" to "F".
int digit_character(unsigned int digit) {
    return static_cast<int>(digit < 10u ? '0' + digit : 'A' + (digit - 10u));
}

// The radix of a numeric conversion character, 0 for any other character.
unsigned int radix_of(int c) {
    if (c == 'd' || c == 'i' || c == 'u') {
        return 10;
    }
    if (c == 'x' || c == 'X' || c == 'p') {
        return 16;
    }
    if (c == 'o') {
        return 8;
    }
    return c == 'b' ? 2 : 0;
}

// The flag bit of a flag character, 0 for any other character.
int flag_bit(int c) {
    switch (c) {
    case '-':
        return PRINTK_LEFT_JUSTIFY;
    case '+':
        return PRINTK_FORCE_SIGN;
    case ' ':
        return PRINTK_SPACE_SIGN;
    case '0':
        return PRINTK_ZERO_PAD;
    case '#':
        return PRINTK_ALT_FORM;
    default:
        return 0;
    }
}

bool is_digit(int c) {
    return c >= '0' && c <= '9';
}

// The next width digit appended; saturates at WIDTH_LIMIT instead of overflowing.
int add_width_digit(int field_width, int digit) {
    constexpr int LAST_SAFE = WIDTH_LIMIT / 10;
    if (field_width > LAST_SAFE || (field_width == LAST_SAFE && digit > WIDTH_LIMIT % 10)) {
        return WIDTH_LIMIT;
    }
    return field_width * 10 + digit;
}

// The padding that `curlen` characters leave in a field of `field_width`: none when
// they fill it (or the width is negative).
int fill_of(int curlen, int field_width) {
    return curlen < field_width ? field_width - curlen : 0;
}

// Delivers the literal text from `p` up to the next "%" or the NUL, every line
// feed as CR LF, and returns where it stopped. Into a buffer it is one loop that
// stores and moves on, the count taken from how far `loc` moved.
const char* printk_literal(Output* out, const char* p) {
    PRINTK_INFO* const info = out->info;
    if (info->dest == PRINTK_DEST_BUFFER) {
        char* loc = info->loc;
        char* const from = loc;
        for (;; ++p) {
            const char c = *p;
            if (c == '%' || c == '\0') {
                break;
            }
            if (c == '\n') {
                *loc++ = '\r';
            }
            *loc++ = c;
        }
        info->loc = loc;
        out->count += static_cast<unsigned int>(loc - from);
        return p;
    }
    for (; *p != '%' && *p != '\0'; ++p) {
        if (*p == '\n') {
            printk_putc(out, '\r');
        }
        printk_putc(out, *p);
    }
    return p;
}

// Delivers `fill` copies of `c`. Inline: a frame of its own would lie between
// printk's and the sink's at the deepest point of every call.
__attribute__((always_inline)) inline void printk_fill(Output* out, int c, int fill) {
    for (; fill > 0; --fill) {
        printk_putc(out, c);
    }
}

} // namespace

extern "C" int printk(PRINTK_INFO* info, const char* fmt, va_list ap) {
    Output out{info, 0};
    for (const char* p = fmt;; ++p) {
        p = printk_literal(&out, p);
        if (*p == '\0') {
            break;
        }

        // A directive after the percent sign: flags, width, precision, length, conversion.
        int flags_used = 0;
        for (int flag = flag_bit(*++p); flag != 0; flag = flag_bit(*++p)) {
            flags_used |= flag;
        }
        int field_width = 0;
        for (; is_digit(*p); ++p) {
            field_width = add_width_digit(field_width, *p - '0');
        }
        if (*p == '.') {
            for (++p; is_digit(*p); ++p) {
            }
        }
        if (*p == 'h' || *p == 'l' || *p == 'L') {
            ++p;
        }
        const int c = static_cast<unsigned char>(*p);
        if (c == '\0') {
            break;
        }

        if (c == 'c') {
            printk_putc(&out, va_arg(ap, int));
            continue;
        }
        if (c == 'n') {
            *va_arg(ap, int*) = static_cast<int>(out.count);
            continue;
        }

        // "%s" and the numeric conversions: padding, the field, padding.
        // The string, or the value: one of them, so that they share a register.
        union {
            const char* str;
            unsigned int value;
        } field{};
        unsigned int radix = 0;
        unsigned int place = 0;
        // What stands before the digits, first character in the low byte: the
        // sign, or "0x".
        unsigned int lead = 0;
        int vlen = 0;
        if (c == 's') {
            field.str = va_arg(ap, const char*);
            if (field.str == nullptr) {
                continue;
            }
            vlen = strlen(field.str);
            // A string is padded with spaces only.
            flags_used &= ~PRINTK_ZERO_PAD;
        } else {
            radix = radix_of(c);
            if (radix == 0) {
                printk_putc(&out, c);
                continue;
            }
            // A negative value's digits are those of its magnitude, 0 - value as
            // an unsigned int, which is exact for INT_MIN too.
            const bool signed_conversion = c == 'd' || c == 'i';
            field.value = signed_conversion ? static_cast<unsigned int>(va_arg(ap, int))
                                            : va_arg(ap, unsigned int);
            if (signed_conversion) {
                if (static_cast<int>(field.value) < 0) {
                    lead = '-';
                    field.value = 0u - field.value;
                } else if ((flags_used & PRINTK_FORCE_SIGN) != 0) {
                    lead = '+';
                } else if ((flags_used & PRINTK_SPACE_SIGN) != 0) {
                    lead = ' ';
                }
                vlen = lead != 0 ? 1 : 0;
            } else if ((c == 'x' || c == 'X') && (flags_used & PRINTK_ALT_FORM) != 0) {
                lead = '0' | 'x' << 8;
                // The prefix counts in the width only where the padding is spaces.
                vlen = (flags_used & PRINTK_ZERO_PAD) != 0 ? 0 : 2;
            }
            // The digits come most significant first, one place at a time, so
            // that no digit buffer is needed: every byte of this frame is paid
            // again by a printf nested in this one (an exception handler's).
            const Places places = printk_places(field.value, radix);
            place = places.top;
            vlen += places.digits;
        }
        int fill = fill_of(vlen, field_width);
        if ((flags_used & (PRINTK_ZERO_PAD | PRINTK_LEFT_JUSTIFY)) == 0) {
            printk_fill(&out, ' ', fill);
            fill = 0;
        }
        if (radix == 0) {
            for (; *field.str != '\0'; ++field.str) {
                printk_putc(&out, static_cast<unsigned char>(*field.str));
            }
        } else {
            for (; lead != 0; lead >>= 8) {
                printk_putc(&out, static_cast<int>(lead & 0xFFu));
            }
            if ((flags_used & PRINTK_ZERO_PAD) != 0) {
                printk_fill(&out, '0', fill);
                fill = 0;
            }
            for (; place != 0; place /= radix) {
                const unsigned int digit = field.value / place;
                field.value -= digit * place;
                printk_putc(&out, digit_character(digit));
            }
        }
        printk_fill(&out, ' ', fill);
    }
    return static_cast<int>(out.count);
}

extern "C" int printf(const char* fmt, ...) {
    PRINTK_INFO info;
    info.dest = PRINTK_DEST_FUNC;
    info.func = out_char;
    va_list ap;
    va_start(ap, fmt);
    const int rvalue = printk(&info, fmt, ap);
    va_end(ap);
    return rvalue;
}
