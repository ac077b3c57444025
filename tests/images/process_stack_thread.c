/* A thread on the process stack that SysTick interrupts, for a debugger to
 * unwind through the exception frame: the reset entry switches the watchdog
 * off, starts SysTick and the DWT's cycle counter, moves onto thread_stack
 * (CONTROL.SPSEL = 1) and runs thread_main, which waits in wait_for_ticks
 * until the handler has counted three ticks, then exits by semihosting with
 * `exit_status` (0 unless a debugger changes it). Should the exit return, it
 * says so on standard output and spins. */
#include <stdint.h>

/* The vector table is vector_table.S: SysTick, like every exception, enters
 * exception_handler. */
void reset_entry(void);
void exception_handler(void);

#define REG16(address) (*(volatile uint16_t*)(address))
#define REG32(address) (*(volatile uint32_t*)(address))
#define WDOG_STCTRLH REG16(0x40052000)
#define WDOG_UNLOCK REG16(0x4005200E)
#define SYST_CSR REG32(0xE000E010)
#define SYST_RVR REG32(0xE000E014)
#define SYST_CVR REG32(0xE000E018)
#define DEMCR REG32(0xE000EDFC)
#define DWT_CTRL REG32(0xE0001000)

#define CSR_ENABLE_TICKINT_CORE_CLOCK 0x7u
#define DEMCR_TRCENA (1u << 24)
#define DWT_CYCCNTENA 1u
#define CONTROL_SPSEL 2u
#define SYS_WRITE0 0x04
#define SYS_EXIT_EXTENDED 0x20
#define ADP_STOPPED_APPLICATION_EXIT 0x20026
#define TICKS_BEFORE_EXIT 3

volatile uint32_t ticks;
volatile uint32_t exit_status;

static uint32_t thread_stack[256] __attribute__((aligned(8)));

static uint32_t semihost(uint32_t operation, const void* parameter) {
    register uint32_t r0 __asm("r0") = operation;
    register const void* r1 __asm("r1") = parameter;
    __asm volatile("bkpt 0xab" : "+r"(r0) : "r"(r1) : "memory");
    return r0;
}

void exception_handler(void) {
    ticks = ticks + 1;
}

__attribute__((noinline)) void wait_for_ticks(uint32_t count) {
    while (ticks < count) {
    }
}

__attribute__((noinline, noreturn)) void thread_main(void) {
    wait_for_ticks(TICKS_BEFORE_EXIT);
    const uint32_t exit_block[2] = {ADP_STOPPED_APPLICATION_EXIT, exit_status};
    semihost(SYS_EXIT_EXTENDED, exit_block);
    semihost(SYS_WRITE0, "ran past its exit\n");
    for (;;) {
    }
}

void reset_entry(void) {
    /* The unlock sequence, then WDOGEN off, as the manual orders it. */
    WDOG_UNLOCK = 0xC520;
    WDOG_UNLOCK = 0xD928;
    WDOG_STCTRLH = 0x01D2;
    DEMCR = DEMCR | DEMCR_TRCENA;
    DWT_CTRL = DWT_CTRL | DWT_CYCCNTENA;
    SYST_RVR = 2000 - 1; /* a tick every 2000 core clocks */
    SYST_CVR = 0;
    SYST_CSR = CSR_ENABLE_TICKINT_CORE_CLOCK;
    /* Thread mode on the process stack from here on; the ISB makes the new
     * stack pointer the one the next instruction uses. */
    __asm volatile("msr psp, %0\n"
                   "msr control, %1\n"
                   "isb" ::"r"(&thread_stack[256]),
                   "r"(CONTROL_SPSEL)
                   : "memory");
    thread_main();
}
