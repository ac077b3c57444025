// The formatting engine as the host build sees it: `printk` and its PRINTK_INFO
// from the firmware's own header. The engine's printf and strlen are renamed
// when it is compiled for the host, so that the C library's stay usable.
#pragma once

#include "io.h"

// The character type of PRINTK_INFO's function destination.
using engine_char = char;
