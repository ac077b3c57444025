// The boot function and the device identification report.
#include "start.h"
#include "common.h"
#include "startup.h"
#include "sysinit.h"
#include "text_table.h"
#include "wdog.h"

namespace {

// Reset causes, tested top to bottom, each against a fresh read of its register.
struct ResetCause {
    uint8 register_offset; // from MC_SRSH: 0 for MC_SRSH, 1 for MC_SRSL
    uint8 mask;
    uint8 text = 0; // where its text starts in BootTexts::texts (set there)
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
    make_texts<uint8_t, TextList{RESET_CAUSE_TEXTS}>({0, 1, 2, 3, 4, 5, 6, 7, 8});

// Identification texts by field code; every code without a name of its own takes
// its field's fallback text (the last text of each list).
constexpr char FAMILY_TEXTS[] = "\nK10-\0"
                                "\nK20-\0"
                                "\nK30-\0"
                                "\nK40-\0"
                                "\nK60-\0"
                                "\nUnrecognized Kinetis family device.\n";
constexpr auto family_texts = make_texts<uint8_t, TextList{FAMILY_TEXTS}>({0, 1, 2, 3, 4, 5, 5, 5});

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
constexpr auto package_texts = make_texts<uint8_t, TextList{PACKAGE_TEXTS}>(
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
constexpr auto pflash_texts = make_texts<uint16_t, TextList{PFLASH_TEXTS}>(
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14});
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
    make_texts<uint8_t, TextList{RAM_TEXTS}>({4, 4, 4, 4, 4, 0, 4, 1, 2, 3, 4, 4, 4, 4, 4, 4});

// Each function's tables in one object, so that it reaches all of them from one
// base address instead of one address constant per table; the reset causes carry
// their texts' offsets, so that one pointer walks them.
struct BootTexts {
    ResetCause causes[sizeof(reset_causes) / sizeof(reset_causes[0])];
    char texts[sizeof(reset_cause_texts.texts)];
    char opening[3];
};

consteval BootTexts make_boot_texts() {
    BootTexts boot{};
    for (uint32 i = 0; i < sizeof(boot.causes) / sizeof(boot.causes[0]); ++i) {
        boot.causes[i] = {reset_causes[i].register_offset, reset_causes[i].mask,
                          reset_cause_texts.offsets[i]};
    }
    for (uint32 i = 0; i < sizeof(boot.texts); ++i) {
        boot.texts[i] = reset_cause_texts.texts[i];
    }
    boot.opening[0] = '\n';
    boot.opening[1] = '\n';
    return boot;
}

constexpr BootTexts boot_texts = make_boot_texts();

constexpr struct {
    decltype(family_texts) family;
    decltype(package_texts) package;
    decltype(pflash_texts) pflash;
    decltype(ram_texts) ram;
    char revision[8];
} identification_texts{family_texts, package_texts, pflash_texts, ram_texts, "rev %d\n"};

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

    printf(boot_texts.opening);
    volatile uint8* const reset_status = &MC_SRSH;
    for (const ResetCause& cause : boot_texts.causes) {
        if ((reset_status[cause.register_offset] & cause.mask) != 0) {
            printf(&boot_texts.texts[cause.text]);
        }
    }

    cpu_indentify();
    main();
    for (;;) {
    }
}

extern "C" void cpu_indentify(void) {
    // Each field comes from its own fresh read of the register.
    const auto& texts = identification_texts;
    printf(texts.family[SIM_SDID_FAMID.extract(SIM_SDID)]);
    printf(texts.package[SIM_SDID_PINID.extract(SIM_SDID)]);
    printf(texts.revision, static_cast<int>(SIM_SDID_REVID.extract(SIM_SDID)));
    printf(texts.pflash[pflash_entry(SIM_FCFG1_PFSIZE.extract(SIM_FCFG1))]);
    printf(texts.ram[SIM_SOPT1_RAMSIZE.extract(SIM_SOPT1)]);
}
