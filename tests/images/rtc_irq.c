/* The RTC on the board's 32.768 kHz crystal: the seconds interrupt toggles the
 * orange LED once a second, the alarm (TAR 2: as TSR goes from 2 to 3) toggles
 * the blue one and records the second it came at. */
#include "board.h"

#define ALARM_SECOND 2

volatile uint32_t seconds;
volatile uint32_t alarm_seen_at;

void rtc_seconds_handler(void) {
    GPIO_PTOR(PORT_A) = 1u << LED_ORANGE;
    ++seconds;
}

void rtc_alarm_handler(void) {
    alarm_seen_at = RTC_TSR;
    RTC_TAR = 0; /* a TAR write clears TAF; 0 is behind us */
    GPIO_PTOR(PORT_A) = 1u << LED_BLUE;
}

void main_program(void) {
    led_output(LED_ORANGE);
    led_output(LED_BLUE);
    SIM_SCGC6 |= SCGC6_RTC;
    RTC_TSR = 0; /* clears TIF: the time is valid */
    RTC_TAR = ALARM_SECOND;
    RTC_IER = RTC_IER_TSIE | RTC_IER_TAIE;
    RTC_CR = RTC_CR_OSCE;
    nvic_enable(IRQ_RTC_SECONDS);
    nvic_enable(IRQ_RTC_ALARM);
    RTC_SR = RTC_SR_TCE;
    for (;;) {
        __asm volatile("wfi");
    }
}
