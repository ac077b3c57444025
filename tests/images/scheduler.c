/* A small preemptive scheduler with an interrupt-driven shell on UART3, built
 * the way RTOS ports for this core are: a 1 kHz SysTick tick, PendSV context
 * switches on the process stack (scheduler_port.S), critical sections by
 * BASEPRI, the UART's receive and transmit interrupts below the kernel's
 * priority. Three tasks: the shell (answers "ping" with "pong"), a counter that
 * sleeps 10 ticks between increments, and an idle task in WFI. */
#include "board.h"

#define SCB_ICSR REG32(0xE000ED04)
#define SCB_SHPR3 REG32(0xE000ED20)
#define ICSR_PENDSVSET (1u << 28)
#define NVIC_IPR8(irq) REG8(0xE000E400 + (irq))
#define SYST_CSR REG32(0xE000E010)
#define SYST_RVR REG32(0xE000E014)
#define SYST_CVR REG32(0xE000E018)

#define KERNEL_PRIORITY 0x50u
#define UART_PRIORITY 0x60u

extern uint32_t __stack_top;
void reset_entry(void);
void start_first_task(void);
void svc_handler(void);
void pendsv_handler(void);

struct task {
    uint32_t* stack_pointer; /* first: the port's assembly reads it there */
    uint32_t wake_tick;
    uint32_t waits_for_input;
};

enum { shell, counter, idle, task_count };

struct task tasks[task_count];
struct task* volatile current_task;
volatile uint32_t ticks;
volatile uint32_t counted;
volatile uint32_t priority_bits_read; /* an IPR byte after a write of 0xFF */
volatile uint32_t shell_control;      /* CONTROL as the shell task sees it */
volatile uint32_t unexpected_exception;

static uint32_t stacks[task_count][128] __attribute__((aligned(8)));
static volatile uint8_t input[64], output[256];
static volatile uint32_t input_head, input_tail, output_head, output_tail;

static uint32_t enter_critical(void) {
    uint32_t old;
    __asm volatile("mrs %0, basepri\n msr basepri, %1\n isb\n dsb"
                   : "=&r"(old)
                   : "r"(KERNEL_PRIORITY)
                   : "memory");
    return old;
}

static void exit_critical(uint32_t old) {
    __asm volatile("msr basepri, %0" ::"r"(old) : "memory");
}

static void yield(void) {
    SCB_ICSR = ICSR_PENDSVSET;
    __asm volatile("dsb\n isb" ::: "memory");
}

/* Called by PendSV with BASEPRI raised: the next ready task after the current
 * one, the idle task only when no other is ready. */
void switch_task(void) {
    const unsigned current = (unsigned)(current_task - tasks);
    for (unsigned step = 1; step <= task_count; ++step) {
        const unsigned next = (current + step) % task_count;
        if (next != idle && !tasks[next].waits_for_input &&
            (int32_t)(ticks - tasks[next].wake_tick) >= 0) {
            current_task = &tasks[next];
            return;
        }
    }
    current_task = &tasks[idle];
}

void systick_handler(void) {
    const uint32_t old = enter_critical();
    ++ticks;
    yield();
    exit_critical(old);
}

void uart3_status_handler(void) {
    const uint8_t status = UART_S1(UART3_BASE);
    if (status & S1_RDRF) {
        const uint8_t byte = UART_D(UART3_BASE);
        if (input_head - input_tail < sizeof input) {
            input[input_head++ % sizeof input] = byte;
        }
        if (tasks[shell].waits_for_input) {
            tasks[shell].waits_for_input = 0;
            yield();
        }
    }
    if ((UART_C2(UART3_BASE) & C2_TIE) && (status & S1_TDRE)) {
        if (output_tail != output_head) {
            UART_D(UART3_BASE) = output[output_tail++ % sizeof output];
        } else {
            UART_C2(UART3_BASE) = C2_TE | C2_RE | C2_RIE;
        }
    }
}

void unexpected_handler(void) {
    uint32_t ipsr;
    __asm volatile("mrs %0, ipsr" : "=r"(ipsr));
    unexpected_exception = ipsr;
    for (;;) {
    }
}

static void put_text(const char* text) {
    const uint32_t old = enter_critical();
    for (; *text; ++text) {
        output[output_head++ % sizeof output] = (uint8_t)*text;
    }
    UART_C2(UART3_BASE) = C2_TE | C2_RE | C2_RIE | C2_TIE;
    exit_critical(old);
}

static uint8_t get_byte(void) {
    for (;;) {
        const uint32_t old = enter_critical();
        if (input_tail != input_head) {
            const uint8_t byte = input[input_tail++ % sizeof input];
            exit_critical(old);
            return byte;
        }
        tasks[shell].waits_for_input = 1;
        exit_critical(old);
        yield();
    }
}

static void sleep_ticks(uint32_t count) {
    const uint32_t old = enter_critical();
    tasks[counter].wake_tick = ticks + count;
    exit_critical(old);
    yield();
}

static int same_text(const char* a, const char* b) {
    for (; *a && *a == *b; ++a, ++b) {
    }
    return *a == *b;
}

static void shell_task(void) {
    uint32_t control;
    __asm volatile("mrs %0, control" : "=r"(control));
    shell_control = control;
    char line[16];
    unsigned length = 0;
    put_text("> ");
    for (;;) {
        const char c = (char)get_byte();
        if (c != '\r') {
            if (length < sizeof line - 1) {
                line[length++] = c;
            }
            continue;
        }
        line[length] = 0;
        length = 0;
        put_text(same_text(line, "ping") ? "pong\r\n> " : "?\r\n> ");
    }
}

static void counter_task(void) {
    for (;;) {
        sleep_ticks(10);
        ++counted;
    }
}

static void idle_task(void) {
    for (;;) {
        __asm volatile("wfi");
    }
}

static void task_exit(void) {
    unexpected_handler();
}

/* The frame an exception return pops (xPSR with the Thumb bit, the entry as
 * the return address), below it r4-r11 for the port to restore. */
static void create_task(unsigned index, void (*entry)(void)) {
    uint32_t* sp = &stacks[index][128];
    *--sp = 0x01000000;            /* xPSR */
    *--sp = (uint32_t)entry & ~1u; /* PC */
    *--sp = (uint32_t)task_exit;   /* LR */
    sp -= 5;                       /* r12, r3-r0 */
    sp -= 8;                       /* r11-r4 */
    tasks[index].stack_pointer = sp;
}

#pragma GCC diagnostic ignored "-Woverride-init"
__attribute__((section(".vectors"), used)) void (*const vector_table[256])(void) = {
    [0] = (void (*)(void)) & __stack_top,
    [1] = reset_entry,
    [2 ... 255] = unexpected_handler,
    [11] = svc_handler,
    [14] = pendsv_handler,
    [15] = systick_handler,
    [16 + IRQ_UART3_STATUS] = uart3_status_handler,
};

void reset_entry(void) {
    WDOG_UNLOCK = 0xC520;
    WDOG_UNLOCK = 0xD928;
    WDOG_STCTRLH = 0x01D2;

    SIM_SCGC4 |= SCGC4_UART3;
    SIM_SCGC5 |= SCGC5_PORTC;
    PORT_PCR(PORT_C, 16) = PCR_MUX(3);
    PORT_PCR(PORT_C, 17) = PCR_MUX(3);
    uart_open(UART3_BASE, BUS_HZ, C2_TE | C2_RE | C2_RIE);

    /* How many priority bits the chip has: write all ones, read back. */
    NVIC_IPR8(IRQ_UART3_STATUS) = 0xFF;
    priority_bits_read = NVIC_IPR8(IRQ_UART3_STATUS);
    NVIC_IPR8(IRQ_UART3_STATUS) = UART_PRIORITY;
    NVIC_ISER(IRQ_UART3_STATUS / 32) = 1u << (IRQ_UART3_STATUS % 32);
    SCB_SHPR3 |= 0xFFu << 16 | 0xFFu << 24; /* PendSV and SysTick lowest */

    SYST_RVR = CORE_HZ / 1000 - 1;
    SYST_CVR = 0;
    SYST_CSR = 7; /* core clock, interrupt, enabled */

    create_task(shell, shell_task);
    create_task(counter, counter_task);
    create_task(idle, idle_task);
    current_task = &tasks[shell];
    __asm volatile("cpsid i");
    start_first_task();
}
