// RAM preparation on the reset path, before any clock or console work.
#pragma once

extern "C" {

// Moves the vector table to RAM and makes it current, copies the initialised data,
// zeroes .bss and copies the RAM-resident code to its run address.
void common_startup(void);
}
