/* newlib-nano's vsnprintf, as a user of the toolchain would pick it. */
#include "workload.h"

#include <stdio.h>

int bench_vformat(char* out, const char* fmt, va_list ap) {
    return vsnprintf(out, 256, fmt, ap);
}
