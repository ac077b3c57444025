// The boot function and the device identification report.
#include "start.h"
#include "common.h"
#include "startup.h"
#include "sysinit.h"
#include "wdog.h"

namespace {

// Texts stored back to back, each ending in its NUL, and found through a table of
// small offsets: far less flash than a table of pointers. A text that is the tail
// of another one ("12 kBytes..." in "512 kBytes...") is not stored again but
// found inside it. Built at compile time from one string literal holding the texts
// separated by "\0" and, for each entry, the number of its text in that literal.
template <typename Offset, size_t StoredBytes, size_t Entries>
struct TextTable {
    char texts[StoredBytes];
    Offset offsets[Entries];

    const char* operator[](uint32 entry) const { return &texts[offsets[entry]]; }
};

template <size_t N>
struct TextList {
    const char (&chars)[N];

    // Where text `number` starts in the literal; N past the last text.
    consteval size_t start(size_t number) const {
        size_t position = 0;
        for (; number != 0 && position < N; ++position) {
            if (chars[position] == '\0') {
                --number;
            }
        }
        return number == 0 ? position : N;
    }
    consteval size_t count() const {
        size_t texts = 0;
        while (start(texts) < N) {
            ++texts;
        }
        return texts;
    }
    consteval size_t length(size_t number) const {
        size_t end = start(number);
        while (chars[end] != '\0') {
            ++end;
        }
        return end - start(number);
    }
    consteval bool ends_with(size_t text, size_t tail) const {
        const size_t text_length = length(text);
        const size_t tail_length = length(tail);
        if (tail_length > text_length) {
            return false;
        }
        for (size_t i = 0; i < tail_length; ++i) {
            if (chars[start(text) + text_length - tail_length + i] != chars[start(tail) + i]) {
                return false;
            }
        }
        return true;
    }
    // The text that stores text `number`: the longest (then the first) text that
    // ends with it, which is stored itself.
    consteval size_t host(size_t number) const {
        size_t best = number;
        for (size_t other = 0; other < count(); ++other) {
            if (ends_with(other, number) &&
                (length(other) > length(best) || (length(other) == length(best) && other < best))) {
                best = other;
            }
        }
        return best;
    }
    consteval size_t stored_bytes() const {
        size_t bytes = 0;
        for (size_t number = 0; number < count(); ++number) {
            if (host(number) == number) {
                bytes += length(number) + 1;
            }
        }
        return bytes;
    }
};

// Not constexpr: reached while building a table, it stops the build.
void text_number_past_the_end_of_the_list() {}

template <typename Offset, TextList list, size_t Entries>
consteval auto make_texts(const uint8 (&text_of_entry)[Entries]) {
    constexpr size_t stored = list.stored_bytes();
    static_assert(stored - 1 <= static_cast<Offset>(~Offset{0}), "texts too long for the offsets");
    TextTable<Offset, stored, Entries> table{};
    size_t stored_at[sizeof(list.chars)] = {};
    size_t next = 0;
    for (size_t number = 0; number < list.count(); ++number) {
        if (list.host(number) == number) {
            stored_at[number] = next;
            for (size_t i = 0; i <= list.length(number); ++i) {
                table.texts[next++] = list.chars[list.start(number) + i];
            }
        }
    }
    for (size_t entry = 0; entry < Entries; ++entry) {
        const size_t number = text_of_entry[entry];
        if (number >= list.count()) {
            text_number_past_the_end_of_the_list();
        }
        const size_t host = list.host(number);
        table.offsets[entry] =
            static_cast<Offset>(stored_at[host] + list.length(host) - list.length(number));
    }
    return table;
}

// Reset causes, tested top to bottom, each against a fresh read of its register.
struct ResetCause {
    uint8 register_offset; // from MC_SRSH: 0 for MC_SRSH, 1 for MC_SRSL
    uint8 mask;
};
static_assert(MC_SRSL_ADDRESS == MC_SRSH_ADDRESS + 1);

constexpr ResetCause reset_causes[] = {
    {0, MC_SRSH_SW.mask()},  {0, MC_SRSH_LOCKUP.mask()}, {0, MC_SRSH_JTAG.mask()},
    {1, MC_SRSL_POR.mask()}, {1, MC_SRSL_PIN.mask()},    {1, MC_SRSL_COP.mask()},
    {1, MC_SRSL_LOC.mask()}, {1, MC_SRSL_LVD.mask()},    {1, MC_SRSL_WAKEUP.mask()},
};
constexpr char RESET_CAUSE_TEXTS[] = "Software Reset\n\0"
                                     "Core Lockup Event Reset\n\0"
                                     "JTAG Reset\n\0"
                                     "Power-on Reset\n\0"
                                     "External Pin Reset\n\0"
                                     "Watchdog(COP) Reset\n\0"
                                     "Loss of Clock Reset\n\0"
                                     "Low-voltage Detect Reset\n\0"
                                     "LLWU Reset\n";
constexpr auto reset_cause_texts =
    make_texts<uint8, TextList{RESET_CAUSE_TEXTS}>({0, 1, 2, 3, 4, 5, 6, 7, 8});

// Identification texts by field code; every code without a name of its own takes
// its field's fallback text (the last text of each list).
constexpr char FAMILY_TEXTS[] = "\nK10-\0"
                                "\nK20-\0"
                                "\nK30-\0"
                                "\nK40-\0"
                                "\nK60-\0"
                                "\nUnrecognized Kinetis family device.\n";
constexpr auto family_texts = make_texts<uint8, TextList{FAMILY_TEXTS}>({0, 1, 2, 3, 4, 5, 5, 5});

constexpr char PACKAGE_TEXTS[] = "32pin\n\0"
                                 "48pin\n\0"
                                 "64pin\n\0"
                                 "80pin\n\0"
                                 "81pin\n\0"
                                 "100pin\n\0"
                                 "104pin\n\0"
                                 "144pin\n\0"
                                 "196pin\n\0"
                                 "256pin\n\0"
                                 "\nUnrecognized Kinetis package code.\n";
constexpr auto package_texts = make_texts<uint8, TextList{PACKAGE_TEXTS}>(
    {10, 10, 0, 10, 1, 2, 3, 4, 5, 6, 7, 10, 8, 10, 9, 10});

// Program-flash size codes 0x00 to 0x0C, then 0xFF, then every other code.
constexpr char PFLASH_TEXTS[] = "12 kBytes of P-flash\t\0"
                                "16 kBytes of P-flash\t\0"
                                "32 kBytes of P-flash\t\0"
                                "48 kBytes of P-flash\t\0"
                                "64 kBytes of P-flash\t\0"
                                "96 kBytes of P-flash\t\0"
                                "128 kBytes of P-flash\t\0"
                                "192 kBytes of P-flash\t\0"
                                "256 kBytes of P-flash\t\0"
                                "320 kBytes of P-flash\t\0"
                                "384 kBytes of P-flash\t\0"
                                "448 kBytes of P-flash\t\0"
                                "512 kBytes of P-flash\t\0"
                                "Full size P-flash\t\0"
                                "ERR!! Undefined P-flash size\n";
constexpr auto pflash_texts =
    make_texts<uint16, TextList{PFLASH_TEXTS}>({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14});
constexpr uint32 PFLASH_SIZED_CODES = 13;
constexpr uint32 PFLASH_FULL_SIZE_CODE = 0xFF;
constexpr uint32 PFLASH_FULL_SIZE_ENTRY = 13;
constexpr uint32 PFLASH_UNDEFINED_ENTRY = 14;

constexpr char RAM_TEXTS[] = " 32 kBytes of RAM\n\n\0"
                             " 64 kBytes of RAM\n\n\0"
                             " 96 kBytes of RAM\n\n\0"
                             " 128 kBytes of RAM\n\n\0"
                             " ERR!! Undefined RAM size\n\n";
constexpr auto ram_texts =
    make_texts<uint8, TextList{RAM_TEXTS}>({4, 4, 4, 4, 4, 0, 4, 1, 2, 3, 4, 4, 4, 4, 4, 4});

uint32 pflash_entry(uint32 code) {
    if (code < PFLASH_SIZED_CODES) {
        return code;
    }
    return code == PFLASH_FULL_SIZE_CODE ? PFLASH_FULL_SIZE_ENTRY : PFLASH_UNDEFINED_ENTRY;
}

} // namespace

extern "C" void start(void) {
    wdog_disable();
    common_startup();
    sysinit();

    printf("\n\n");
    volatile uint8* const reset_status = &MC_SRSH;
    for (uint32 i = 0; i < sizeof(reset_causes) / sizeof(reset_causes[0]); ++i) {
        if ((reset_status[reset_causes[i].register_offset] & reset_causes[i].mask) != 0) {
            printf(reset_cause_texts[i]);
        }
    }

    cpu_indentify();
    main();
    for (;;) {
    }
}

extern "C" void cpu_indentify(void) {
    // Each field comes from its own fresh read of the register.
    printf(family_texts[SIM_SDID_FAMID.extract(SIM_SDID)]);
    printf(package_texts[SIM_SDID_PINID.extract(SIM_SDID)]);
    printf("rev %d\n", static_cast<int>(SIM_SDID_REVID.extract(SIM_SDID)));
    printf(pflash_texts[pflash_entry(SIM_FCFG1_PFSIZE.extract(SIM_FCFG1))]);
    printf(ram_texts[SIM_SOPT1_RAMSIZE.extract(SIM_SOPT1)]);
}
