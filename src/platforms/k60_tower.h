// The TWR-K60N512 tower board: which chip it carries and how the firmware uses it.
#pragma once

#include "MK60N512VMD100.h"

#ifndef TWR_K60N512
#error "k60_tower.h describes the TWR-K60N512 board: build with TWR_K60N512 defined"
#endif

// The serial console: UART3, transmit on PTC17 and receive on PTC16, wired to the
// board's serial port. The same pair is used by sysinit, which opens it, and by
// out_char, which writes to it.
#define CONSOLE_UART UART3_BASE_PTR
inline constexpr int CONSOLE_BAUD = 115200;
