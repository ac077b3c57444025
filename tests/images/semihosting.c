/* ARM semihosting from a test image: the reset entry writes with SYS_WRITE0
 * and SYS_WRITE (standard output and error through ":tt" handles), reads
 * SYS_CLOCK until two centiseconds have passed and exits with status 3 by
 * SYS_EXIT_EXTENDED, after echoing one read of the input. Without semihosting its first BKPT 0xAB
 * is the hard fault of a board with no debugger: the handler records the stacked pc and HFSR and
 * idles. The sh_* functions are for Machine::call: files by a name that the
 * test writes into `name_buffer`. */
#include <stdint.h>

/* The vector table is vector_table.S. */
void reset_entry(void);
void watchdog_off(void); /* watchdog_off.S */
void exception_handler(void);

#define SYS_OPEN 0x01
#define SYS_CLOSE 0x02
#define SYS_WRITE0 0x04
#define SYS_WRITE 0x05
#define SYS_READ 0x06
#define SYS_FLEN 0x0C
#define SYS_CLOCK 0x10
#define SYS_ERRNO 0x13
#define SYS_EXIT_EXTENDED 0x20
#define ADP_STOPPED_APPLICATION_EXIT 0x20026
#define MODE_READ 0   /* "r": the input for ":tt" */
#define MODE_WRITE 4  /* "w": standard output for ":tt" */
#define MODE_APPEND 8 /* "a": standard error for ":tt" */

uint32_t clock_start, clock_end;
uint32_t stdout_written, stderr_written; /* SYS_WRITE's results: bytes not written */
uint32_t fault_pc, hfsr_seen;
char name_buffer[64];
char data_buffer[64];

/* The one trap of the image: `semihosting_trap` is its address. */
__attribute__((noinline)) static uint32_t semihost(uint32_t operation, const void* parameter) {
    register uint32_t r0 __asm("r0") = operation;
    register const void* r1 __asm("r1") = parameter;
    __asm volatile(".global semihosting_trap\n"
                   "semihosting_trap: bkpt 0xab"
                   : "+r"(r0)
                   : "r"(r1)
                   : "memory");
    return r0;
}

static uint32_t length_of(const char* text) {
    uint32_t length = 0;
    while (text[length] != 0) {
        ++length;
    }
    return length;
}

static uint32_t open_name(const char* name, uint32_t length, uint32_t mode) {
    const uint32_t block[3] = {(uint32_t)name, mode, length};
    return semihost(SYS_OPEN, block);
}

static uint32_t write_handle(uint32_t handle, const char* data, uint32_t length) {
    const uint32_t block[3] = {handle, (uint32_t)data, length};
    return semihost(SYS_WRITE, block);
}

void reset_entry(void) {
    watchdog_off();
    semihost(SYS_WRITE0, "semihosting: hello\n");
    static const char out_text[] = "to standard output through a handle\n";
    static const char err_text[] = "to standard error through a handle\n";
    const uint32_t out = open_name(":tt", 3, MODE_WRITE);
    stdout_written = write_handle(out, out_text, length_of(out_text));
    stderr_written = write_handle(open_name(":tt", 3, MODE_APPEND), err_text, length_of(err_text));
    /* One read of the input, echoed: "read: " and what came. */
    const uint32_t read_block[3] = {open_name(":tt", 3, MODE_READ), (uint32_t)data_buffer, 16};
    const uint32_t got = 16 - semihost(SYS_READ, read_block);
    write_handle(out, "read: ", 6);
    write_handle(out, data_buffer, got);
    write_handle(out, "\n", 1);
    clock_start = semihost(SYS_CLOCK, 0);
    uint32_t now;
    while ((now = semihost(SYS_CLOCK, 0)) < clock_start + 2) {
    }
    clock_end = now;
    const uint32_t exit_block[2] = {ADP_STOPPED_APPLICATION_EXIT, 3};
    semihost(SYS_EXIT_EXTENDED, exit_block);
    for (;;) {
    }
}

/* Opens the first `length` bytes of name_buffer: the handle, or -1. */
uint32_t sh_open(uint32_t length, uint32_t mode) {
    return open_name(name_buffer, length, mode);
}

/* Reads up to `length` bytes into data_buffer: the bytes not read. */
uint32_t sh_read(uint32_t handle, uint32_t length) {
    const uint32_t block[3] = {handle, (uint32_t)data_buffer, length};
    return semihost(SYS_READ, block);
}

/* Writes the first `length` bytes of data_buffer: the bytes not written. */
uint32_t sh_write(uint32_t handle, uint32_t length) {
    return write_handle(handle, data_buffer, length);
}

uint32_t sh_close(uint32_t handle) {
    const uint32_t block[1] = {handle};
    return semihost(SYS_CLOSE, block);
}

uint32_t sh_flen(uint32_t handle) {
    const uint32_t block[1] = {handle};
    return semihost(SYS_FLEN, block);
}

/* Any operation with any parameter. */
uint32_t sh_call(uint32_t operation, uint32_t parameter) {
    return semihost(operation, (const void*)parameter);
}

uint32_t sh_errno(void) {
    return semihost(SYS_ERRNO, 0);
}

__attribute__((naked)) void exception_handler(void) {
    __asm volatile("ldr r0, [sp, #24]\n" /* the frame's return address */
                   "ldr r1, =fault_pc\n"
                   "str r0, [r1]\n"
                   "ldr r0, =0xE000ED2C\n" /* HFSR */
                   "ldr r0, [r0]\n"
                   "ldr r1, =hfsr_seen\n"
                   "str r0, [r1]\n"
                   "b .\n"
                   ".ltorg\n");
}
