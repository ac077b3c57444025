// Console output: the formatting engine behind printf and the console's sink.
#pragma once

#include <stdarg.h>

extern "C" {

// Where the formatting engine sends each character it produces.
//  - PRINTK_DEST_FUNC: `func` is called with it;
//  - PRINTK_DEST_BUFFER: it is stored at `loc`, and `loc` advances by one (no NUL
//    is added at the end, and nothing limits the length);
//  - any other `dest`: it goes nowhere.
// Every character is counted, whatever the destination.
typedef struct {
    int dest;
    void (*func)(char);
    char* loc;
} PRINTK_INFO;

#define PRINTK_DEST_FUNC 1
#define PRINTK_DEST_BUFFER 2

// Formats `fmt` with the values of `ap` into `info`; returns the number of
// characters produced. Conversions: d i u o b x X p c s n, and any other character
// is printed as itself. Every line feed of `fmt` goes out as CR LF; "%x" prints
// upper-case digits; the "0" flag outranks "-"; precision and the length letters
// h, l and L are read and ignored. Each value is one 32-bit argument ("%p" takes
// an unsigned int, the pointer's value on the target). A field width past
// 2147483647 is taken as 2147483647. A format that ends in the middle of a
// conversion (after the "%", a flag, the width, the precision or a length letter)
// stops at its NUL and prints nothing for that conversion.
int printk(PRINTK_INFO* info, const char* fmt, va_list ap);

// printk to the serial console through out_char.
int printf(const char* fmt, ...);

// Sends `ch` on the serial console, unchanged.
void out_char(char ch);
}
