// The formatting engine: printk turns a format string and its values into single
// characters for a PRINTK_INFO destination; printf binds it to the serial console.
// All working state lives in the call's frame, so calls may nest (an exception
// handler printing while thread code prints).
#include "common.h"

namespace {

constexpr int PRINTK_LEFT_JUSTIFY = 0x01; // "-": spaces after the field
constexpr int PRINTK_FORCE_SIGN = 0x02;   // "+": "+" before a non-negative signed value
constexpr int PRINTK_SPACE_SIGN = 0x04;   // " ": " " before it, unless "+"
constexpr int PRINTK_ZERO_PAD = 0x08;     // "0": zeros after sign or prefix; outranks "-"
constexpr int PRINTK_ALT_FORM = 0x10;     // "#": "0x" before "%x" and "%X"

constexpr int WIDTH_LIMIT = 0x7FFFFFFF;

// Adds one to the count. The sum wraps instead of overflowing, so that even an
// output longer than INT_MAX characters has a defined count.
void count_one(int* count) {
    *count = static_cast<int>(static_cast<unsigned int>(*count) + 1u);
}

// Delivers the low 8 bits of `c` to the destination and counts it.
void printk_putc(int c, int* count, PRINTK_INFO* info) {
    const char ch = static_cast<char>(c);
    if (info->dest == PRINTK_DEST_FUNC) {
        info->func(ch);
    } else if (info->dest == PRINTK_DEST_BUFFER) {
        char* const loc = info->loc;
        *loc = ch;
        info->loc = loc + 1;
    }
    count_one(count);
}

// Writes the digits of the value at `nump` to `numstr` from index 1 on, least
// significant first, behind a NUL at index 0 that ends the caller's backward walk.
// A value of 0 gives the one digit "0". A signed value is never negated (so
// INT_MIN works): each remainder carries the value's sign and its magnitude is the
// digit, which is right for radices up to 10. Returns the number of digits.
int printk_mknumstr(char* numstr, void* nump, int neg, int radix) {
    int nlen = 0;
    int svalue = *static_cast<int*>(nump);
    unsigned int uvalue = *static_cast<unsigned int*>(nump);
    const unsigned int uradix = static_cast<unsigned int>(radix);
    numstr[0] = '\0';
    do {
        unsigned int digit;
        if (neg != 0) {
            const int quotient = svalue / radix;
            const int remainder = svalue - quotient * radix;
            digit = static_cast<unsigned int>(remainder < 0 ? -remainder : remainder);
            svalue = quotient;
            uvalue = static_cast<unsigned int>(quotient);
        } else {
            const unsigned int quotient = uvalue / uradix;
            digit = uvalue - quotient * uradix;
            uvalue = quotient;
        }
        ++nlen;
        numstr[nlen] = static_cast<char>(digit < 10u ? '0' + digit : 'A' + (digit - 10u));
    } while (uvalue != 0);
    return nlen;
}

void printk_pad_zero(int curlen, int field_width, int* count, PRINTK_INFO* info) {
    for (int i = curlen; i < field_width; ++i) {
        printk_putc('0', count, info);
    }
}

// Called from four places: one copy of the loop is smaller than four.
__attribute__((noinline)) void printk_pad_space(int curlen, int field_width, int* count,
                                                PRINTK_INFO* info) {
    for (int i = curlen; i < field_width; ++i) {
        printk_putc(' ', count, info);
    }
}

// Delivers what stands before the digits: the sign character (0 for none) or,
// with `prefix`, "0x".
void printk_lead(int schar, bool prefix, int* count, PRINTK_INFO* info) {
    if (schar != 0) {
        printk_putc(schar, count, info);
    }
    if (prefix) {
        printk_putc('0', count, info);
        printk_putc('x', count, info);
    }
}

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

} // namespace

extern "C" int printk(PRINTK_INFO* info, const char* fmt, va_list ap) {
    int count = 0;
    char vstr[33];
    for (const char* p = fmt;; ++p) {
        int c = static_cast<unsigned char>(*p);
        if (c == '\0') {
            return count;
        }
        if (c != '%') {
            if (c == '\n') {
                printk_putc('\r', &count, info);
            }
            printk_putc(c, &count, info);
            continue;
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
        c = static_cast<unsigned char>(*p);
        if (c == '\0') {
            return count;
        }

        int radix = 10;
        int neg = 0;
        bool prefix = false;
        switch (c) {
        case 'd':
        case 'i':
            neg = 1;
            break;
        case 'u':
            break;
        case 'o':
            radix = 8;
            break;
        case 'b':
            radix = 2;
            break;
        case 'x':
        case 'X':
            prefix = (flags_used & PRINTK_ALT_FORM) != 0;
            radix = 16;
            break;
        case 'p':
            radix = 16;
            break;
        case 'c':
            printk_putc(va_arg(ap, int), &count, info);
            continue;
        case 's': {
            const char* str = va_arg(ap, const char*);
            if (str == nullptr) {
                continue;
            }
            const int vlen = strlen(str);
            if ((flags_used & PRINTK_LEFT_JUSTIFY) == 0) {
                printk_pad_space(vlen, field_width, &count, info);
            }
            for (; *str != '\0'; ++str) {
                printk_putc(static_cast<unsigned char>(*str), &count, info);
            }
            if ((flags_used & PRINTK_LEFT_JUSTIFY) != 0) {
                printk_pad_space(vlen, field_width, &count, info);
            }
            continue;
        }
        case 'n':
            *va_arg(ap, int*) = count;
            continue;
        default:
            printk_putc(c, &count, info);
            continue;
        }

        // Numeric conversions.
        int ival = 0;
        unsigned int uval = 0;
        void* value = &uval;
        if (neg != 0) {
            ival = va_arg(ap, int);
            value = &ival;
        } else {
            uval = va_arg(ap, unsigned int);
        }
        int vlen = printk_mknumstr(vstr, value, neg, radix);
        const char* vstrp = &vstr[vlen];
        int schar = 0;
        if (neg != 0) {
            if (ival < 0) {
                schar = '-';
            } else if ((flags_used & PRINTK_FORCE_SIGN) != 0) {
                schar = '+';
            } else if ((flags_used & PRINTK_SPACE_SIGN) != 0) {
                schar = ' ';
            }
            if (schar != 0) {
                ++vlen;
            }
        }
        // The sign counts in the padded width; the "0x" prefix counts only where
        // the padding is spaces.
        if ((flags_used & PRINTK_ZERO_PAD) != 0) {
            printk_lead(schar, prefix, &count, info);
            printk_pad_zero(vlen, field_width, &count, info);
            vlen = field_width;
        } else if ((flags_used & PRINTK_LEFT_JUSTIFY) != 0) {
            printk_lead(schar, prefix, &count, info);
            if (prefix) {
                vlen += 2;
            }
        } else {
            if (prefix) {
                vlen += 2;
            }
            printk_pad_space(vlen, field_width, &count, info);
            printk_lead(schar, prefix, &count, info);
        }
        for (; *vstrp != '\0'; --vstrp) {
            printk_putc(static_cast<unsigned char>(*vstrp), &count, info);
        }
        if ((flags_used & PRINTK_LEFT_JUSTIFY) != 0) {
            printk_pad_space(vlen, field_width, &count, info);
        }
    }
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
