// The tower board's console: the UART whose transmit and receive pins (PTC17,
// PTC16) go to the serial port of the board's USB bridge. Machine::console(),
// the console's input and terminal, its pictures and the summary all mean it.
#pragma once

namespace k60sim {

constexpr unsigned console_uart = 3;

} // namespace k60sim
