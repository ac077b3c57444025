// The firmware's formatting engine as this test build names it: printf and
// strlen are renamed so that they do not replace the host C library's.
#pragma once

#define printf orvane_printf
#define strlen orvane_strlen
#include "common.h"
#undef printf
#undef strlen

#include <string>

// The characters out_char received, in order (the firmware's console sink,
// replaced by a recorder in this test build).
std::string& out_char_received();
