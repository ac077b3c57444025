/* Functions for Machine::call(): more than four arguments, a variadic one, the
 * stack alignment at the call, one that never returns and one that makes the
 * chip reset. The reset entry idles
 * on a 32-bit branch to itself. Initialised data has only its load image (in
 * flash): nothing copies it. */
#include <stdarg.h>
#include <stdint.h>

/* The vector table is vector_table.S. */
void reset_entry(void);
void exception_handler(void);
void watchdog_off(void); /* watchdog_off.S */

uint32_t initialised_word = 0x12345678;
uint32_t received[8];

__attribute__((naked)) void reset_entry(void) {
    __asm volatile("bl watchdog_off\n"
                   ".global wide_idle_loop\n"
                   "movs r0, #1\n"
                   "beq.n .\n" /* not taken: Z is clear; a conditional branch is no idle loop */
                   "wide_idle_loop: b.w wide_idle_loop\n");
}

__attribute__((naked)) void exception_handler(void) {
    __asm volatile("b .");
}

uint32_t take_eight(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f,
                    uint32_t g, uint32_t h) {
    received[0] = a;
    received[1] = b;
    received[2] = c;
    received[3] = d;
    received[4] = e;
    received[5] = f;
    received[6] = g;
    received[7] = h;
    return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f + 7 * g + 8 * h;
}

/* Sum of `count` unsigned arguments, weighted by position (1, 2, ...). */
uint32_t sum_varargs(uint32_t count, ...) {
    va_list args;
    va_start(args, count);
    uint32_t sum = 0;
    for (uint32_t i = 1; i <= count; ++i) {
        sum += i * va_arg(args, uint32_t);
    }
    va_end(args);
    return sum;
}

/* A 64-bit argument goes in an even register pair or an 8-aligned stack slot. */
uint32_t high_word_after_five(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e,
                              uint64_t wide) {
    return (uint32_t)(wide >> 32) + a + b + c + d + e;
}

__attribute__((naked)) uint32_t stack_pointer_at_entry(void) {
    __asm volatile("mov r0, sp\n"
                   "bx lr\n");
}

void never_returns(void) {
    for (;;) {
        __asm volatile("" ::: "memory");
    }
}

uint32_t add_one(uint32_t value) {
    return value + 1;
}

/* The watchdog's unlock sequence with a wrong second word: the chip resets. */
void break_watchdog_unlock(void) {
    volatile uint16_t* const wdog_unlock = (volatile uint16_t*)0x4005200E;
    *wdog_unlock = 0xC520;
    *wdog_unlock = 0x1234;
}
