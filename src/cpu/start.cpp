// The boot function and the device identification report.
#include "start.h"
#include "common.h"
#include "startup.h"
#include "sysinit.h"
#include "wdog.h"

namespace {

struct ResetCause {
    uint32 status_register; // MC_SRSH or MC_SRSL
    uint8 mask;
    const char* message;
};

// Tested top to bottom, each against a fresh read of its register.
constexpr ResetCause reset_causes[] = {
    {MC_SRSH_ADDRESS, MC_SRSH_SW.mask(), "Software Reset\n"},
    {MC_SRSH_ADDRESS, MC_SRSH_LOCKUP.mask(), "Core Lockup Event Reset\n"},
    {MC_SRSH_ADDRESS, MC_SRSH_JTAG.mask(), "JTAG Reset\n"},
    {MC_SRSL_ADDRESS, MC_SRSL_POR.mask(), "Power-on Reset\n"},
    {MC_SRSL_ADDRESS, MC_SRSL_PIN.mask(), "External Pin Reset\n"},
    {MC_SRSL_ADDRESS, MC_SRSL_COP.mask(), "Watchdog(COP) Reset\n"},
    {MC_SRSL_ADDRESS, MC_SRSL_LOC.mask(), "Loss of Clock Reset\n"},
    {MC_SRSL_ADDRESS, MC_SRSL_LVD.mask(), "Low-voltage Detect Reset\n"},
    {MC_SRSL_ADDRESS, MC_SRSL_WAKEUP.mask(), "LLWU Reset\n"},
};

// Texts by field code; codes without a name take their field's fallback text.
constexpr const char* UNKNOWN_FAMILY = "\nUnrecognized Kinetis family device.\n";
constexpr const char* family_texts[8] = {
    "\nK10-", "\nK20-",       "\nK30-",       "\nK40-",
    "\nK60-", UNKNOWN_FAMILY, UNKNOWN_FAMILY, UNKNOWN_FAMILY,
};

constexpr const char* UNKNOWN_PACKAGE = "\nUnrecognized Kinetis package code.\n";
constexpr const char* package_texts[16] = {
    UNKNOWN_PACKAGE, UNKNOWN_PACKAGE, "32pin\n",  UNKNOWN_PACKAGE, "48pin\n",  "64pin\n",
    "80pin\n",       "81pin\n",       "100pin\n", "104pin\n",      "144pin\n", UNKNOWN_PACKAGE,
    "196pin\n",      UNKNOWN_PACKAGE, "256pin\n", UNKNOWN_PACKAGE,
};

constexpr const char* pflash_texts[13] = {
    "12 kBytes of P-flash\t",  "16 kBytes of P-flash\t",  "32 kBytes of P-flash\t",
    "48 kBytes of P-flash\t",  "64 kBytes of P-flash\t",  "96 kBytes of P-flash\t",
    "128 kBytes of P-flash\t", "192 kBytes of P-flash\t", "256 kBytes of P-flash\t",
    "320 kBytes of P-flash\t", "384 kBytes of P-flash\t", "448 kBytes of P-flash\t",
    "512 kBytes of P-flash\t",
};
constexpr uint32 PFLASH_FULL_SIZE_CODE = 0xFF;

constexpr const char* UNKNOWN_RAM = " ERR!! Undefined RAM size\n\n";
constexpr const char* ram_texts[16] = {
    UNKNOWN_RAM,
    UNKNOWN_RAM,
    UNKNOWN_RAM,
    UNKNOWN_RAM,
    UNKNOWN_RAM,
    " 32 kBytes of RAM\n\n",
    UNKNOWN_RAM,
    " 64 kBytes of RAM\n\n",
    " 96 kBytes of RAM\n\n",
    " 128 kBytes of RAM\n\n",
    UNKNOWN_RAM,
    UNKNOWN_RAM,
    UNKNOWN_RAM,
    UNKNOWN_RAM,
    UNKNOWN_RAM,
    UNKNOWN_RAM,
};

const char* pflash_text(uint32 code) {
    if (code < sizeof(pflash_texts) / sizeof(pflash_texts[0])) {
        return pflash_texts[code];
    }
    if (code == PFLASH_FULL_SIZE_CODE) {
        return "Full size P-flash\t";
    }
    return "ERR!! Undefined P-flash size\n";
}

} // namespace

extern "C" void start(void) {
    wdog_disable();
    common_startup();
    sysinit();

    printf("\n\n");
    for (const ResetCause& cause : reset_causes) {
        if ((MK60_REG8(cause.status_register) & cause.mask) != 0) {
            printf(cause.message);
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
    printf(pflash_text(SIM_FCFG1_PFSIZE.extract(SIM_FCFG1)));
    printf(ram_texts[SIM_SOPT1_RAMSIZE.extract(SIM_SOPT1)]);
}
