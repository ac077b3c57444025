// This firmware's formatting engine, into a buffer.
#include "common.h"
#include "workload.h"

extern "C" int bench_vformat(char* out, const char* fmt, va_list ap) {
    PRINTK_INFO info;
    info.dest = PRINTK_DEST_BUFFER;
    info.func = nullptr;
    info.loc = out;
    return printk(&info, fmt, ap);
}
