/* The fixed workload every formatting engine is measured on: the firmware's own
 * texts (as a default boot prints them) and a spread of conversions, flags and
 * widths. The host calls bench_format_entry for each entry, counts the
 * instructions of the call and reads bench_output. */
#include "workload.h"

#include <limits.h>

typedef union {
    uint32_t number;
    const char* text;
} bench_arg;

typedef struct {
    const char* format;
    /* 1 when newlib's printf and this firmware's engine follow the same rules
     * for the format, so that their outputs must be the same bytes. The
     * firmware's texts end lines with "\n", which the engine sends as CR LF. */
    uint32_t comparable;
    bench_arg args[4];
} bench_entry;

#define N(value)                                                                                   \
    { .number = (uint32_t)(value) }
#define S(value)                                                                                   \
    { .text = (value) }

static const bench_entry bench_entries[] = {
    {"\n\n", 0, {N(0)}},
    {"Power-on Reset\n", 0, {N(0)}},
    {"\nK60-", 0, {N(0)}},
    {"144pin\n", 0, {N(0)}},
    {"rev %d\n", 0, {N(1)}},
    {"512 kBytes of P-flash\t", 1, {N(0)}},
    {" 128 kBytes of RAM\n\n", 0, {N(0)}},
    {"\nHello World!!\n", 0, {N(0)}},
    {"\n****default_isr entered on vector %d*****\r\n\n", 0, {N(3)}},
    {"%d|%i|%d", 1, {N(0), N(INT_MAX), N(INT_MIN)}},
    {"%5d|%-5d|%05d", 1, {N(-42), N(-42), N(-42)}},
    {"%+d|% d|%+05d|% 05d", 1, {N(42), N(42), N(42), N(42)}},
    {"%010d|%-10d|%3d", 1, {N(-42), N(12345), N(12345)}},
    {"%u|%10u|%-10u|", 1, {N(UINT_MAX), N(7), N(7)}},
    {"%X|%08X|%-8X|", 1, {N(0xABCDEF), N(0x1F), N(0x1F)}},
    {"%o|%5o|%011o", 1, {N(8), N(8), N(UINT_MAX)}},
    {"%c%c%c", 1, {N('O'), N('K'), N('!')}},
    {"%s|%8s|%-8s|", 1, {S("Orvane"), S("K60"), S("K60")}},
    {"%%|%3d%%", 1, {N(50)}},
    {"%ld|%lu|%hd", 1, {N(1), N(2), N(3)}},
    /* Rules of this engine alone: upper-case "%x", "0x" prefix, "%p" without
     * prefix, base 2. */
    {"%x|%#x|%#08x|%p", 0, {N(0x1F), N(0x1F), N(0x1F), N(0x1FFF0000)}},
    {"%b|%08b", 0, {N(5), N(5)}},
};

/* Read by the host. */
const uint32_t bench_entry_count = sizeof bench_entries / sizeof bench_entries[0];
char bench_output[256];

static int bench_format(char* out, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int count = bench_vformat(out, fmt, ap);
    va_end(ap);
    return count;
}

/* Formats entry `index` into bench_output (NUL-terminated); returns the count,
 * or -1 for an index past the table. */
int bench_format_entry(uint32_t index) {
    if (index >= bench_entry_count) {
        return -1;
    }
    const bench_entry* entry = &bench_entries[index];
    const int count =
        bench_format(bench_output, entry->format, entry->args[0].number, entry->args[1].number,
                     entry->args[2].number, entry->args[3].number);
    bench_output[count > 0 ? count : 0] = '\0';
    return count;
}

/* The format of entry `index`, or a null pointer past the table. */
const char* bench_entry_format(uint32_t index) {
    return index < bench_entry_count ? bench_entries[index].format : 0;
}

/* Whether entry `index` must give the same bytes under both engines. */
uint32_t bench_entry_comparable(uint32_t index) {
    return index < bench_entry_count ? bench_entries[index].comparable : 0;
}
