// Polled, transmit-only driver for the chip's UART blocks.
#pragma once

#include "common.h"

extern "C" {

// Gates the clock of the UART at `uartch`, sets 8 data bits, no parity, and the
// baud rate `baud` (bit/s) from its module clock `sysclk` (kHz), then enables the
// transmitter and receiver. The rate is programmed only for 0 <= sysclk <= 67108
// and 1 <= baud <= 134217727, where every intermediate product fits in an int;
// outside that range the baud registers keep what they held.
void uart_init(UART_MemMapPtr uartch, int sysclk, int baud);

// Waits until the transmit data register of `channel` is empty, then writes `ch`.
void uart_putchar(UART_MemMapPtr channel, char ch);
}
