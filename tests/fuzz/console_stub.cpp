// printf's console sink. The host builds of the engine only ever call printk
// with their own destinations, so reaching this is a fault of the test.
#include "engine.hpp"

#include <cstdio>
#include <cstdlib>

extern "C" void out_char(char) {
    std::fputs("out_char reached: printf was called by a host test of printk\n", stderr);
    std::abort();
}
