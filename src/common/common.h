// What every module of the firmware shares: the basic integer types, the board
// and chip headers, the console output functions and strlen.
#pragma once

#include <stdint.h>

typedef uint8_t uint8;
typedef uint16_t uint16;
typedef uint32_t uint32;

static_assert(static_cast<char>(-1) > 0, "char must be an unsigned 8-bit type");

#include "io.h"
#include "k60_tower.h"

extern "C" {

// Number of characters before the NUL of `str`; 0 when `str` is null.
int strlen(const char* str);
}
