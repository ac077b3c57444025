// The console's character sink, the output function that printf installs.
#include "common.h"
#include "uart.h"

extern "C" void out_char(char ch) {
    uart_putchar(CONSOLE_UART, ch);
}
