/* An RTOS-shaped image for the simulator's speed on a long interrupt-driven
 * workload: a small preemptive kernel of its own with eight tasks on the
 * process stack, switched by PendSV; a 1 kHz SysTick that wakes sleepers and
 * slices time between tasks of one priority; counting semaphores given from
 * interrupts (UART3 receive, PIT channel 0) and from tasks, taken blocking; an
 * idle task in WFI; and two compute tasks (a CRC-32 two ways, an insertion
 * sort) whose results check themselves and fold into checksums in RAM.
 *
 * It runs on the reset clocks (FEI: core and bus at 20.97 MHz), the clocks the
 * other benchmark images keep. Simulated time alternates between two phases of
 * rtos_phase_ms each, starting with the mixed one:
 *  - mixed: a job every fourth PIT period (50 a second), the host's serial
 *    lines arriving, the core mostly asleep in WFI;
 *  - compute: four jobs every PIT period, more than the compute tasks can do,
 *    so that they compute all the time (ticks, slices and PIT still running).
 * The host reads the rtos_* counters and checksums after a fixed simulated
 * time (k60sim_bench, tests/sim_core/rtos_image_test.cpp). */
#include "bench_chip.h"
#include "ram_init.h"

#define ICSR_PENDSVSET (1u << 28)

#define PIT_HZ 200u
#define PIT0_IRQ 68u

#define PHASE_MS 250u
#define MIXED_JOB_PERIODS 4u /* mixed phase: a job every fourth PIT period */
#define COMPUTE_JOBS_PER_PERIOD 4u
#define CRC_BYTES 512u
#define SORT_WORDS 128u
#define RX_RING 64u /* a power of two: the ring's indices run free */
#define STACK_WORDS 256u

extern char __BOOT_STACK_ADDRESS[];

/* ---- What the host reads ---------------------------------------------- */
const uint32_t rtos_phase_ms = PHASE_MS;
volatile uint32_t rtos_ticks;
volatile uint32_t rtos_switches; /* PendSVs that changed the running task */
volatile uint32_t rtos_sem_gives;
volatile uint32_t rtos_sem_takes;
volatile uint32_t rtos_sem_blocks;    /* takes that had to wait */
volatile uint32_t rtos_sem_saturated; /* gives that found a full count */
volatile uint32_t rtos_uart_interrupts;
volatile uint32_t rtos_pit_interrupts;
volatile uint32_t rtos_idle_wakeups; /* WFIs the idle task came back from */
volatile uint32_t rtos_rx_bytes;
volatile uint32_t rtos_rx_crc; /* CRC-32 of every byte received so far */
volatile uint32_t rtos_lines;
volatile uint32_t rtos_heartbeats;
volatile uint32_t rtos_jobs_started;
volatile uint32_t rtos_jobs_collected;
volatile uint32_t rtos_crc_jobs;
volatile uint32_t rtos_crc_sum;
volatile uint32_t rtos_sort_jobs;
volatile uint32_t rtos_sort_sum;
volatile uint32_t rtos_errors;     /* a result that failed its own check */
volatile uint32_t rtos_unexpected; /* the exception number of an unexpected one */

/* ---- The kernel ---------------------------------------------------------- */
enum task_state { task_ready, task_blocked, task_sleeping };

struct semaphore {
    uint32_t count;
    uint32_t limit;
};

struct task {
    uint32_t* stack_pointer; /* first: PendSV reads and writes it at offset 0 */
    uint32_t priority;       /* the higher runs first */
    uint32_t state;
    uint32_t wake_tick;
    struct semaphore* waits_for;
};

enum {
    rx_task_index,
    pit_task_index,
    collector_index,
    line_index,
    heartbeat_index,
    crc_index,
    sort_index,
    idle_index,
    task_count
};

static struct task tasks[task_count];
/* What PendSV saves the start-up code's context into: never resumed. */
static struct task boot_context;
struct task* volatile rtos_current;
static uint32_t stacks[task_count][STACK_WORDS] __attribute__((aligned(8)));
static uint32_t boot_stack[32] __attribute__((aligned(8)));

void rtos_schedule(void);
void bench_reset(void);

static inline uint32_t lock(void) {
    uint32_t primask;
    __asm volatile("mrs %0, primask\n cpsid i" : "=r"(primask)::"memory");
    return primask;
}

static inline void unlock(uint32_t primask) {
    __asm volatile("msr primask, %0\n isb" ::"r"(primask) : "memory");
}

static inline void request_switch(void) {
    SCB_ICSR = ICSR_PENDSVSET;
}

/* The caller gives up the core until something makes it ready again: PendSV
 * is taken at the unlock. */
static void block_current(uint32_t state, uint32_t primask) {
    rtos_current->state = state;
    request_switch();
    unlock(primask);
}

static void sleep_ticks(uint32_t ticks) {
    const uint32_t primask = lock();
    rtos_current->wake_tick = rtos_ticks + ticks;
    block_current(task_sleeping, primask);
}

static void sem_take(struct semaphore* semaphore) {
    const uint32_t primask = lock();
    rtos_sem_takes = rtos_sem_takes + 1;
    if (semaphore->count > 0) {
        --semaphore->count;
        unlock(primask);
        return;
    }
    rtos_sem_blocks = rtos_sem_blocks + 1;
    rtos_current->waits_for = semaphore;
    /* A give hands its count straight to the waiter it wakes. */
    block_current(task_blocked, primask);
}

/* From a task or an interrupt handler alike: wakes the highest-priority
 * waiter, preempting the current task if that one ranks above it. */
static void sem_give(struct semaphore* semaphore) {
    const uint32_t primask = lock();
    rtos_sem_gives = rtos_sem_gives + 1;
    struct task* waiter = 0;
    for (unsigned i = 0; i < task_count; ++i) {
        struct task* const task = &tasks[i];
        if (task->state == task_blocked && task->waits_for == semaphore &&
            (waiter == 0 || task->priority > waiter->priority)) {
            waiter = task;
        }
    }
    if (waiter != 0) {
        waiter->state = task_ready;
        waiter->waits_for = 0;
        if (waiter->priority > rtos_current->priority) {
            request_switch();
        }
    } else if (semaphore->count < semaphore->limit) {
        ++semaphore->count;
    } else {
        rtos_sem_saturated = rtos_sem_saturated + 1;
    }
    unlock(primask);
}

/* Called by PendSV with interrupts masked: the highest-priority ready task,
 * the one after the current task first among equals (the time slice). */
void rtos_schedule(void) {
    struct task* const previous = rtos_current;
    const unsigned start = previous == &boot_context ? 0u : (unsigned)(previous - tasks) + 1u;
    struct task* best = 0;
    for (unsigned step = 0; step < task_count; ++step) {
        const unsigned index = start + step;
        struct task* const task = &tasks[index < task_count ? index : index - task_count];
        if (task->state == task_ready && (best == 0 || task->priority > best->priority)) {
            best = task;
        }
    }
    if (best != previous) {
        rtos_switches = rtos_switches + 1;
    }
    rtos_current = best; /* the idle task is always ready */
}

/* The lowest-priority exception: r4-r11 of the outgoing task go on its own
 * process stack beneath the frame the core stacked, then the incoming task's
 * come off its stack. No FPU context: the image is built for soft float. */
__attribute__((naked)) static void pendsv_handler(void) {
    __asm volatile("cpsid i\n"
                   "mrs r0, psp\n"
                   "stmdb r0!, {r4-r11}\n"
                   "movw r1, #:lower16:rtos_current\n"
                   "movt r1, #:upper16:rtos_current\n"
                   "ldr r2, [r1]\n"
                   "str r0, [r2]\n"
                   "push {r1, lr}\n"
                   "bl rtos_schedule\n"
                   "pop {r1, lr}\n"
                   "ldr r2, [r1]\n"
                   "ldr r0, [r2]\n"
                   "ldmia r0!, {r4-r11}\n"
                   "msr psp, r0\n"
                   "cpsie i\n"
                   "bx lr\n");
}

/* Thread mode moves to the process stack and pends the first switch, which
 * saves this context into boot_context and never comes back. */
__attribute__((naked, noreturn)) static void start_first_task(uint32_t* process_stack) {
    __asm volatile("msr psp, %0\n"
                   "movs r0, #2\n" /* CONTROL.SPSEL: thread mode on PSP */
                   "msr control, r0\n"
                   "isb\n"
                   "movw r1, #0xED04\n"
                   "movt r1, #0xE000\n"
                   "mov r2, #0x10000000\n" /* ICSR PENDSVSET */
                   "str r2, [r1]\n"
                   "dsb\n"
                   "isb\n"
                   "1: b 1b\n" ::"r"(process_stack));
}

static void task_returned(void) {
    rtos_errors = rtos_errors + 1;
    for (;;) {
    }
}

static void task_create(unsigned index, void (*entry)(void), uint32_t priority) {
    /* The frame an exception return pops (r0-r3, r12, lr, pc, xPSR) beneath
     * the eight words PendSV restores first. */
    uint32_t* const frame = &stacks[index][STACK_WORDS - 16];
    for (unsigned i = 0; i < 16; ++i) {
        frame[i] = 0;
    }
    frame[8 + 5] = (uint32_t)task_returned;
    frame[8 + 6] = (uint32_t)entry & ~1u; /* the return address of a frame is even */
    frame[8 + 7] = 0x01000000u;           /* xPSR: Thumb */
    tasks[index].stack_pointer = frame;
    tasks[index].priority = priority;
    tasks[index].state = task_ready;
}

/* ---- The work -------------------------------------------------------------- */
static struct semaphore rx_sem = {0, RX_RING};
static struct semaphore pit_sem = {0, 8};
static struct semaphore job_sem = {0, 8};
static struct semaphore done_sem = {0, 1000};
static struct semaphore line_sem = {0, 100};

static volatile uint8_t rx_ring[RX_RING];
static volatile uint32_t rx_head;
static uint32_t rx_tail;
static uint32_t rx_crc_state = 0xFFFFFFFFu;
static uint32_t crc_table[256];
static uint8_t crc_buffer[CRC_BYTES];
static uint32_t sort_buffer[SORT_WORDS];

static uint32_t computing_phase(void) {
    return (rtos_ticks / PHASE_MS) & 1u;
}

static uint32_t xorshift(uint32_t x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

static uint32_t rotate_left(uint32_t x) {
    return (x << 1) | (x >> 31);
}

static uint32_t next_job(void) {
    const uint32_t primask = lock();
    const uint32_t job = rtos_jobs_started;
    rtos_jobs_started = job + 1;
    unlock(primask);
    return job;
}

static void build_crc_table(void) {
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (unsigned bit = 0; bit < 8; ++bit) {
            c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        crc_table[n] = c;
    }
}

static uint32_t crc32_bitwise(const uint8_t* bytes, uint32_t length) {
    uint32_t crc = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < length; ++i) {
        crc ^= bytes[i];
        for (unsigned bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

static uint32_t crc32_step(uint32_t state, uint8_t byte) {
    return crc_table[(state ^ byte) & 0xFFu] ^ (state >> 8);
}

/* Each job: fill a buffer from the job's number, CRC it bit by bit and by
 * table; the two must agree. */
static void crc_task(void) {
    for (;;) {
        sem_take(&job_sem);
        uint32_t seed = 0x9E3779B9u ^ next_job();
        for (uint32_t i = 0; i < CRC_BYTES; i += 4) {
            seed = xorshift(seed);
            crc_buffer[i] = (uint8_t)seed;
            crc_buffer[i + 1] = (uint8_t)(seed >> 8);
            crc_buffer[i + 2] = (uint8_t)(seed >> 16);
            crc_buffer[i + 3] = (uint8_t)(seed >> 24);
        }
        const uint32_t bitwise = crc32_bitwise(crc_buffer, CRC_BYTES);
        uint32_t table = 0xFFFFFFFFu;
        for (uint32_t i = 0; i < CRC_BYTES; ++i) {
            table = crc32_step(table, crc_buffer[i]);
        }
        if (bitwise != ~table) {
            rtos_errors = rtos_errors + 1;
        }
        rtos_crc_sum = rotate_left(rtos_crc_sum) ^ bitwise;
        rtos_crc_jobs = rtos_crc_jobs + 1;
        sem_give(&done_sem);
    }
}

/* Each job: sort words from the job's number by insertion; the result must be
 * in order with the same sum and exclusive or. */
static void sort_task(void) {
    for (;;) {
        sem_take(&job_sem);
        uint32_t seed = 0x2545F491u ^ next_job();
        uint32_t sum = 0, parity = 0;
        for (uint32_t i = 0; i < SORT_WORDS; ++i) {
            seed = xorshift(seed);
            sort_buffer[i] = seed;
            sum += seed;
            parity ^= seed;
        }
        for (uint32_t i = 1; i < SORT_WORDS; ++i) {
            const uint32_t value = sort_buffer[i];
            uint32_t j = i;
            for (; j > 0 && sort_buffer[j - 1] > value; --j) {
                sort_buffer[j] = sort_buffer[j - 1];
            }
            sort_buffer[j] = value;
        }
        uint32_t weighted = 0;
        for (uint32_t i = 0; i < SORT_WORDS; ++i) {
            sum -= sort_buffer[i];
            parity ^= sort_buffer[i];
            weighted += (i + 1) * sort_buffer[i];
            if (i > 0 && sort_buffer[i - 1] > sort_buffer[i]) {
                rtos_errors = rtos_errors + 1;
            }
        }
        if (sum != 0 || parity != 0) {
            rtos_errors = rtos_errors + 1;
        }
        rtos_sort_sum = rotate_left(rtos_sort_sum) ^ weighted;
        rtos_sort_jobs = rtos_sort_jobs + 1;
        sem_give(&done_sem);
    }
}

/* The receive interrupt's bytes, in order, into a running CRC-32; a line's
 * end is handed on to the line task. */
static void rx_task(void) {
    for (;;) {
        sem_take(&rx_sem);
        const uint8_t byte = rx_ring[rx_tail % RX_RING];
        ++rx_tail;
        rx_crc_state = crc32_step(rx_crc_state, byte);
        rtos_rx_crc = ~rx_crc_state;
        rtos_rx_bytes = rtos_rx_bytes + 1;
        if (byte == '\n') {
            sem_give(&line_sem);
        }
    }
}

static void pit_task(void) {
    uint32_t periods = 0;
    for (;;) {
        sem_take(&pit_sem);
        ++periods;
        if (computing_phase()) {
            for (unsigned i = 0; i < COMPUTE_JOBS_PER_PERIOD; ++i) {
                sem_give(&job_sem);
            }
        } else if (periods % MIXED_JOB_PERIODS == 0) {
            sem_give(&job_sem);
        }
    }
}

static void collector_task(void) {
    for (;;) {
        sem_take(&done_sem);
        rtos_jobs_collected = rtos_jobs_collected + 1;
    }
}

static void line_task(void) {
    for (;;) {
        sem_take(&line_sem);
        rtos_lines = rtos_lines + 1;
        sleep_ticks(2);
    }
}

static void heartbeat_task(void) {
    for (;;) {
        sleep_ticks(10);
        rtos_heartbeats = rtos_heartbeats + 1;
    }
}

static void idle_task(void) {
    for (;;) {
        __asm volatile("wfi");
        rtos_idle_wakeups = rtos_idle_wakeups + 1;
    }
}

/* ---- Interrupts ------------------------------------------------------------ */
static void systick_handler(void) {
    const uint32_t primask = lock();
    const uint32_t now = rtos_ticks + 1;
    rtos_ticks = now;
    for (unsigned i = 0; i < task_count; ++i) {
        if (tasks[i].state == task_sleeping && (int32_t)(now - tasks[i].wake_tick) >= 0) {
            tasks[i].state = task_ready;
        }
    }
    request_switch(); /* the time slice */
    unlock(primask);
}

static void uart3_handler(void) {
    rtos_uart_interrupts = rtos_uart_interrupts + 1;
    if (UART3_S1 & UART_S1_RDRF) {
        const uint8_t byte = UART3_D; /* S1 then D clears RDRF */
        rx_ring[rx_head % RX_RING] = byte;
        rx_head = rx_head + 1;
        sem_give(&rx_sem);
    }
}

static void pit0_handler(void) {
    PIT_TFLG0 = 1u; /* write 1 to clear TIF */
    rtos_pit_interrupts = rtos_pit_interrupts + 1;
    sem_give(&pit_sem);
}

static void unexpected_handler(void) {
    uint32_t ipsr;
    __asm volatile("mrs %0, ipsr" : "=r"(ipsr));
    rtos_unexpected = ipsr;
    for (;;) {
    }
}

__attribute__((section(".vectors"),
               used)) static void (*const rtos_vectors[16 + PIT0_IRQ + 1])(void) = {
    [0] = (void (*)(void))__BOOT_STACK_ADDRESS,
    [1] = bench_reset,
    [2 ... 13] = unexpected_handler,
    [14] = pendsv_handler,
    [15] = systick_handler,
    [16 ... 16 + UART3_IRQ - 1] = unexpected_handler,
    [16 + UART3_IRQ] = uart3_handler,
    [16 + UART3_IRQ + 1 ... 16 + PIT0_IRQ - 1] = unexpected_handler,
    [16 + PIT0_IRQ] = pit0_handler,
};

/* Nothing protected, the chip unsecured (FSEC 0xFE). */
__attribute__((section(".flash_config"), used)) static const uint32_t rtos_flash_config[4] = {
    0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFEu};

void bench_reset(void) {
    bench_watchdog_disable();
    bench_prepare_ram();
    build_crc_table();

    task_create(rx_task_index, rx_task, 3);
    task_create(pit_task_index, pit_task, 3);
    task_create(collector_index, collector_task, 2);
    task_create(line_index, line_task, 2);
    task_create(heartbeat_index, heartbeat_task, 2);
    task_create(crc_index, crc_task, 1);
    task_create(sort_index, sort_task, 1);
    task_create(idle_index, idle_task, 0);
    rtos_current = &boot_context;

    /* PendSV lowest, the rest at 0: a switch waits until no handler is active. */
    SCB_SHPR3 = 0x00FF0000u;
    bench_uart3_start();
    SIM_SCGC6 |= 1u << 23;
    PIT_MCR = 0; /* MDIS clear: the timers run */
    PIT_LDVAL0 = CORE_HZ / PIT_HZ - 1u;
    PIT_TCTRL0 = 0x3u; /* TIE, TEN */
    NVIC_ISER2 = 1u << (PIT0_IRQ - 64);
    bench_systick_start_1khz();
    start_first_task(&boot_stack[32]);
}
