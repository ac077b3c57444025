/* The board test images' start: a vector table whose interrupt entries an
 * image may take over (weak handlers) and the reset entry that switches the
 * watchdog off and runs main_program(). */
#include "board.h"

extern uint32_t __stack_top;
void reset_entry(void);

void exception_handler(void) {
    for (;;) {
    }
}

#define WEAK_HANDLER(name) void name(void) __attribute__((weak, alias("exception_handler")))
WEAK_HANDLER(uart0_status_handler);
WEAK_HANDLER(uart3_status_handler);
WEAK_HANDLER(uart3_error_handler);
WEAK_HANDLER(pit0_handler);
WEAK_HANDLER(porta_handler);
WEAK_HANDLER(ftm1_handler);
WEAK_HANDLER(lptmr_handler);
WEAK_HANDLER(rtc_alarm_handler);
WEAK_HANDLER(rtc_seconds_handler);
WEAK_HANDLER(systick_handler);

/* Every entry to the default handler first, then the interrupts the images use. */
#pragma GCC diagnostic ignored "-Woverride-init"
__attribute__((section(".vectors"), used)) void (*const vector_table[256])(void) = {
    [0] = (void (*)(void)) & __stack_top,
    [1] = reset_entry,
    [2 ... 255] = exception_handler,
    [15] = systick_handler,
    [16 + IRQ_UART0_STATUS] = uart0_status_handler,
    [16 + IRQ_UART3_STATUS] = uart3_status_handler,
    [16 + IRQ_UART3_ERROR] = uart3_error_handler,
    [16 + IRQ_PIT0] = pit0_handler,
    [16 + IRQ_PORTA] = porta_handler,
    [16 + IRQ_FTM1] = ftm1_handler,
    [16 + IRQ_LPTMR] = lptmr_handler,
    [16 + IRQ_RTC_ALARM] = rtc_alarm_handler,
    [16 + IRQ_RTC_SECONDS] = rtc_seconds_handler,
};

void reset_entry(void) {
    /* The unlock sequence, then WDOGEN off, as the manual orders it. */
    WDOG_UNLOCK = 0xC520;
    WDOG_UNLOCK = 0xD928;
    WDOG_STCTRLH = 0x01D2;
    main_program();
    for (;;) {
    }
}
