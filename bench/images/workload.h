/* The benchmark's workload and the one function each image formats it with. */
#pragma once

#include <stdarg.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Formats `fmt` with `ap` into `out` (room for bench_output_capacity bytes);
 * returns the number of characters produced. Each image brings its own. */
int bench_vformat(char* out, const char* fmt, va_list ap);

#ifdef __cplusplus
}
#endif
