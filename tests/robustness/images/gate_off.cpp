// The firmware with an application that sends a character on UART0 without
// opening its clock gate: the access is a bus fault, escalated to the hard
// fault, and the firmware's default_isr prints its line for vector 3.
#include "common.h"
#include "uart.h"

extern "C" void __wrap_main(void) {
    uart_putchar(UART0_BASE_PTR, 'x');
    for (;;) {
    }
}
