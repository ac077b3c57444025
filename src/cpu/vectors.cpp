// The vector table, placed at the start of the image, and the default handler.
#include "vectors.h"
#include "isr.h"
#include "start.h"

extern "C" {
extern char __BOOT_STACK_ADDRESS[]; // the initial main stack pointer, from the linker
}

namespace {

// The flash configuration field the chip reads at reset: backdoor key and program
// flash protection all erased (0xFF: nothing protected), FSEC 0xFE (unsecured),
// FOPT and the data flash protection erased.
constexpr uint32 FLASH_CONFIG_WORDS[FLASH_CONFIG_ENTRIES] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
                                                             0xFFFFFFFEu};

consteval vector_table make_vector_table() {
    vector_table table{};
    table.entry[0].address = __BOOT_STACK_ADDRESS;
    table.entry[1].handler = __startup;
    for (uint32 number = 2; number < VECTOR_COUNT; ++number) {
        const vector_handler handler = isr_handler(number);
        table.entry[number].handler = handler != nullptr ? handler : default_isr;
    }
    for (uint32 word = 0; word < FLASH_CONFIG_ENTRIES; ++word) {
        table.entry[VECTOR_COUNT + word].word = FLASH_CONFIG_WORDS[word];
    }
    return table;
}

} // namespace

extern "C" {
__attribute__((section(".vectors"), used)) constinit const vector_table __vector_table =
    make_vector_table();
}

extern "C" void default_isr(void) {
    const uint32 vector = SCB_ICSR_VECTACTIVE_LOW;
    printf("\n****default_isr entered on vector %d*****\r\n\n", vector);
}
