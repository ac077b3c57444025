// The vector table and the default interrupt handler.
#pragma once

#include "common.h"

inline constexpr uint32 VECTOR_COUNT = 256;       // exception and interrupt vectors
inline constexpr uint32 FLASH_CONFIG_ENTRIES = 4; // the chip's flash configuration field
inline constexpr uint32 VECTOR_TABLE_ENTRIES = VECTOR_COUNT + FLASH_CONFIG_ENTRIES;

extern "C" {

typedef void (*vector_handler)(void);

// One 32-bit word of the table: a handler, or data stored in the same form (the
// initial stack pointer, the flash configuration field).
typedef union {
    vector_handler handler;
    const void* address;
    uint32 word;
} vector_entry;

// Entries 0 to 255 (vectors) and 256 to 259 (the chip's flash configuration field).
typedef struct {
    vector_entry entry[VECTOR_TABLE_ENTRIES];
} vector_table;

extern const vector_table __vector_table;

// Entered by the core for every exception and interrupt: prints one line naming
// the vector and returns.
void default_isr(void);
}

static_assert(sizeof(vector_entry) == 4, "every vector table entry is one 32-bit word");
