// RAM preparation: the compiler's own start-up library is not linked, so this is
// the only place where the RAM sections get their contents.
#include "startup.h"
#include "arm_cm4.h"
#include "common.h"

// Bounds provided by the linker configuration.
extern "C" {
extern uint32 __VECTOR_TABLE[];
extern uint32 __VECTOR_RAM[];
extern uint8 __data_start[];
extern uint8 __data_init_start[];
extern uint8 __data_init_end[];
extern uint8 __bss_start[];
extern uint8 __bss_end[];
extern uint8 __CodeRelocate_start[];
extern uint8 __CodeRelocate_end[];
extern uint8 __CodeRelocateRam_start[];
}

namespace {

constexpr uint32 VECTOR_TABLE_WORDS = 260;

// The address of a linker symbol, hidden from the optimiser: the compiler takes two
// distinct symbols to have distinct addresses, but the linker may place them at
// one address (the RAM configuration links the table at its RAM address).
template <typename T>
T* linker_address(T* symbol) {
    __asm("" : "+r"(symbol));
    return symbol;
}

// Copies the bytes from `from` up to `from_end` to `to`, one at a time, upwards.
// One copy of the loop serves both copies.
__attribute__((noinline)) void copy_bytes(volatile uint8* to, volatile uint8* from,
                                          volatile uint8* from_end) {
    uint32 n = static_cast<uint32>(from_end - from);
    while (n-- != 0) {
        *to++ = *from++;
    }
}

} // namespace

extern "C" void common_startup(void) {
    uint32 n;

    // Volatile copies: one access of each element, never merged into a library call.
    volatile uint32* const vector_table = linker_address(__VECTOR_TABLE);
    volatile uint32* const vector_ram = linker_address(__VECTOR_RAM);
    if (vector_ram != vector_table) {
        for (n = 0; n < VECTOR_TABLE_WORDS; n++) {
            vector_ram[n] = vector_table[n];
        }
    }
    write_vtor(static_cast<int>(reinterpret_cast<uintptr_t>(__VECTOR_RAM)));

    volatile uint8* const data_ram = __data_start;
    volatile uint8* const data_rom = __data_init_start;
    volatile uint8* const data_rom_end = __data_init_end;
    copy_bytes(data_ram, data_rom, data_rom_end);

    volatile uint8* bss_start = __bss_start;
    volatile uint8* const bss_end = __bss_end;
    n = static_cast<uint32>(bss_end - bss_start);
    while (n-- != 0) {
        *bss_start++ = 0;
    }

    volatile uint8* const code_relocate_ram = __CodeRelocateRam_start;
    volatile uint8* const code_relocate = __CodeRelocate_start;
    volatile uint8* const code_relocate_end = __CodeRelocate_end;
    copy_bytes(code_relocate_ram, code_relocate, code_relocate_end);
}
