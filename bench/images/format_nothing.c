/* The baseline: the workload's frame without any formatting engine. */
#include "workload.h"

int bench_vformat(char* out, const char* fmt, va_list ap) {
    (void)out;
    (void)fmt;
    (void)ap;
    return 0;
}
