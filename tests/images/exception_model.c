/* The core's exception model, one rule per function, each called by a test
 * through Machine::call() from the idle loop. Every exception enters one
 * handler that logs (IPSR, ICSR VECTACTIVE) on entry and IPSR | 0x8000 on exit,
 * and may pend another exception on the way (to show preemption or
 * tail-chaining); the faults log their status registers and resume at the
 * address the faulting case left. `scenario` 1 makes the reset entry start two
 * threads on the process stack, switched by PendSV from SysTick; 2 makes it
 * sleep in WFI, counting its wake-ups; 3 sleeps in WFI with nothing enabled;
 * 4 shows WFE with SEV and SEVONPEND; 5 SLEEPONEXIT. Nothing initialises
 * data: only .bss. */
#include "exception_model_cases.h"

#include <stdint.h>

#define REG(address) (*(volatile uint32_t*)(address))
#define ICSR REG(0xE000ED04)
#define AIRCR REG(0xE000ED0C)
#define CCR REG(0xE000ED14)
#define SHPR ((volatile uint8_t*)0xE000ED18) /* byte n: exception 4 + n */
#define SHCSR REG(0xE000ED24)
#define CFSR REG(0xE000ED28)
#define HFSR REG(0xE000ED2C)
#define BFAR REG(0xE000ED38)
#define SYST_CSR REG(0xE000E010)
#define SYST_RVR REG(0xE000E014)
#define SYST_CVR REG(0xE000E018)
#define NVIC_ISER ((volatile uint32_t*)0xE000E100)
#define NVIC_ISPR ((volatile uint32_t*)0xE000E200)
#define NVIC_IPR ((volatile uint8_t*)0xE000E400)

extern uint32_t __stack_top;
void reset_entry(void);
void start_threads(void);
void sleep_on_ticks(void);
void sleep_on_exit(void);
void exception_handler(void);
void pendsv_handler(void);
void systick_handler(void);
void fault_handler(void);
void bad_return_handler(void);
void svc_handler(void);
void clear_thumb_handler(void);

__attribute__((section(".vectors"), used)) void (*const vector_table[256])(void) = {
    [0] = (void (*)(void)) & __stack_top,
    [1] = reset_entry,
    [2] = exception_handler,
    [3 ... 6] = fault_handler,
    [7 ... 10] = exception_handler,
    [11] = svc_handler,
    [12 ... 13] = exception_handler,
    [14] = pendsv_handler,
    [15] = systick_handler,
    [16 ... 106] = exception_handler,
    [107] = clear_thumb_handler, /* IRQ 91 */
    [108] = exception_handler,
    [109] = bad_return_handler, /* IRQ 93 */
    [110 ... 255] = exception_handler,
};

volatile uint32_t scenario;
volatile uint32_t log_entries[64];
volatile uint32_t log_count;
volatile uint32_t pend_on_entry[256]; /* exception to pend inside the handler of n */
volatile uint32_t switch_threads;     /* SysTick pends PendSV */
volatile uint32_t ticks;
volatile uint32_t faultmask_in_handler; /* the logging handler runs `cpsid f` */
volatile uint32_t repair_psp;           /* non-zero: the process stack to return on */
volatile uint32_t shcsr_at_repair;      /* SHCSR when the logging handler repaired it */

static void record(uint32_t value) {
    if (log_count < 64) {
        log_entries[log_count] = value;
    }
    log_count = log_count + 1;
}

static uint32_t ipsr(void) {
    uint32_t value;
    __asm volatile("mrs %0, ipsr" : "=r"(value));
    return value;
}

static void pend(uint32_t number) {
    if (number >= 16) {
        NVIC_ISPR[(number - 16) / 32] = 1u << ((number - 16) % 32);
    } else if (number == 2) {
        ICSR = 1u << 31;
    } else if (number == 14) {
        ICSR = 1u << 28;
    } else if (number == 15) {
        ICSR = 1u << 26;
    } else if (number == 11) {
        __asm volatile("svc #0x5A");
    }
}

static void enable(uint32_t number) {
    if (number >= 16) {
        NVIC_ISER[(number - 16) / 32] = 1u << ((number - 16) % 32);
    }
}

static void set_priority(uint32_t number, uint8_t priority) {
    if (number >= 16) {
        NVIC_IPR[number - 16] = priority;
    } else if (number >= 4) {
        SHPR[number - 4] = priority;
    }
}

void exception_handler(void) {
    const uint32_t number = ipsr();
    if (repair_psp != 0) {
        /* Entered on a thread's broken frame: it resumes on a good one. */
        shcsr_at_repair = SHCSR;
        __asm volatile("msr psp, %0" ::"r"(repair_psp));
        repair_psp = 0;
    }
    record(number | (ICSR & 0x1FF) << 16);
    if (pend_on_entry[number] != 0) {
        pend(pend_on_entry[number]);
    }
    if (faultmask_in_handler) {
        __asm volatile("cpsid f");
    }
    record(number | 0x8000);
}

void systick_handler(void) {
    ticks = ticks + 1;
    if (switch_threads) {
        ICSR = 1u << 28; /* PENDSVSET */
    } else {
        exception_handler();
    }
}

/* SVCall: the immediate from the instruction before the stacked return
 * address; SVC #1 also makes thread mode privileged again (CONTROL.nPRIV). */
volatile uint32_t svc_immediate;

__attribute__((naked)) void svc_handler(void) {
    __asm volatile("tst lr, #4\n"
                   "ite eq\n"
                   "mrseq r0, msp\n"
                   "mrsne r0, psp\n"
                   "ldr r1, [r0, #24]\n"
                   "ldrb r1, [r1, #-2]\n"
                   "ldr r2, =svc_immediate\n"
                   "str r1, [r2]\n"
                   "cmp r1, #1\n"
                   "bne exception_handler\n"
                   "mrs r1, control\n"
                   "bic r1, r1, #1\n"
                   "msr control, r1\n"
                   "bx lr\n");
}

/* Unprivileged thread mode: MRS of BASEPRI reads 0 and MSR is ignored; SVC
 * comes back privileged. */
volatile uint32_t privilege_results[5];

void unprivileged_masks(void) {
    uint32_t value;
    __asm volatile("movs r0, #0x40\nmsr basepri, r0\nmrs r0, control\norr r0, r0, #1\n"
                   "msr control, r0\nisb" ::
                       : "r0");
    __asm volatile("mrs %0, basepri" : "=r"(value));
    privilege_results[0] = value;
    __asm volatile("mrs %0, control" : "=r"(value));
    privilege_results[1] = value;
    __asm volatile("movs r0, #0x80\nmsr basepri, r0\nmrs %0, ipsr" : "=r"(value) : : "r0");
    privilege_results[2] = value;
    __asm volatile("svc #1\nisb");
    __asm volatile("mrs %0, basepri" : "=r"(value));
    privilege_results[3] = value;
    __asm volatile("mrs %0, control" : "=r"(value));
    privilege_results[4] = value;
    __asm volatile("movs r0, #0\nmsr basepri, r0" ::: "r0");
}

/* ---- IPSR and VECTACTIVE, preemption, tail-chaining ----------------------- */

void clear_log(void) {
    log_count = 0;
    for (unsigned i = 0; i < 256; ++i) {
        pend_on_entry[i] = 0;
    }
}

/* Pends `first` (priority `first_priority`), whose handler pends `second`, under
 * PRIGROUP `prigroup`; returns the number of log entries. */
uint32_t pend_pair(uint32_t first, uint32_t first_priority, uint32_t second,
                   uint32_t second_priority, uint32_t prigroup) {
    clear_log();
    AIRCR = 0x05FA0000 | (prigroup & 7) << 8;
    set_priority(first, (uint8_t)first_priority);
    set_priority(second, (uint8_t)second_priority);
    enable(first);
    enable(second);
    pend_on_entry[first] = second;
    pend(first);
    __asm volatile("dsb\nisb");
    return log_count;
}

/* Pends both while PRIMASK is set, then clears it: the order in which they go. */
uint32_t pend_both_masked(uint32_t a, uint32_t a_priority, uint32_t b, uint32_t b_priority,
                          uint32_t prigroup) {
    clear_log();
    AIRCR = 0x05FA0000 | (prigroup & 7) << 8;
    set_priority(a, (uint8_t)a_priority);
    set_priority(b, (uint8_t)b_priority);
    enable(a);
    enable(b);
    __asm volatile("cpsid i");
    pend(a);
    pend(b);
    const uint32_t while_masked = log_count;
    __asm volatile("cpsie i\nisb");
    return while_masked;
}

/* A pending exception that a register write lets through is taken right after
 * that write: the log shows it between the two markers. */
enum unmasking_write { by_iser, by_ipr, by_aircr, by_shpr };

void unmask_by_write(uint32_t kind) {
    clear_log();
    const uint32_t irq = 16 + 8;
    switch (kind) {
    case by_iser:
        pend(irq);
        record(0xAAAA);
        enable(irq);
        break;
    case by_ipr:
        __asm volatile("msr basepri, %0" ::"r"(0x40));
        set_priority(irq, 0x80);
        enable(irq);
        pend(irq);
        record(0xAAAA);
        set_priority(irq, 0x20);
        break;
    case by_aircr:
        AIRCR = 0x05FA0600; /* PRIGROUP 6: 0x30 and BASEPRI 0x40 both in group 0 */
        __asm volatile("msr basepri, %0" ::"r"(0x40));
        set_priority(irq, 0x30);
        enable(irq);
        pend(irq);
        record(0xAAAA);
        AIRCR = 0x05FA0000;
        break;
    default:
        __asm volatile("msr basepri, %0" ::"r"(0x40));
        set_priority(14, 0x80);
        pend(14);
        record(0xAAAA);
        set_priority(14, 0x20);
        break;
    }
    record(0xBBBB);
    __asm volatile("msr basepri, %0" ::"r"(0));
}

/* ---- The masks ------------------------------------------------------------ */


/* Sets a mask, pends `number` at `priority`: returns 1 if it was taken while
 * the mask was set (the log shows it taken after the mask cleared otherwise). */
uint32_t pend_under_mask(uint32_t number, uint32_t priority, uint32_t kind, uint32_t value) {
    clear_log();
    set_priority(number, (uint8_t)priority);
    enable(number);
    switch (kind) {
    case mask_primask:
        __asm volatile("cpsid i");
        break;
    case mask_faultmask:
        __asm volatile("cpsid f");
        break;
    case mask_basepri:
        __asm volatile("msr basepri, %0" ::"r"(value));
        break;
    default:
        __asm volatile("msr basepri_max, %0" ::"r"(value));
        break;
    }
    pend(number);
    __asm volatile("isb");
    const uint32_t taken_while_masked = log_count != 0;
    __asm volatile("cpsie i\ncpsie f\nmsr basepri, %0\nisb" ::"r"(0));
    return taken_while_masked;
}

/* BASEPRI after `msr basepri, first` then `msr basepri_max, second`. */
uint32_t basepri_after_max(uint32_t first, uint32_t second) {
    uint32_t value;
    __asm volatile("msr basepri, %1\nmsr basepri_max, %2\nmrs %0, basepri\nmov r3, #0\n"
                   "msr basepri, r3"
                   : "=r"(value)
                   : "r"(first), "r"(second)
                   : "r3");
    return value;
}

/* ---- Faults --------------------------------------------------------------- */

volatile uint32_t resume_at;
/* What the fault handler found on entry: IPSR, CFSR, HFSR, BFAR, the stacked
 * return address, LR, the frame's address (the stack pointer that LR names),
 * log_count, SHCSR and IABR2 (IRQs 64-95 active). */
volatile uint32_t fault_log[10];
/* Non-zero: the frame goes back to the thread that was interrupted, whatever
 * return failed: SVCall not active, the frame's IPSR 0, through 0xFFFFFFF9. */
volatile uint32_t return_to_thread;

/* Logs, clears CFSR and HFSR, and returns to `resume_at` in Thumb state (on
 * `repair_psp`'s frame when one is given: a thread whose stack failed). */
__attribute__((naked)) void fault_handler(void) {
    __asm volatile("mrs r0, ipsr\n"
                   "ldr r1, =fault_log\n"
                   "str r0, [r1]\n"
                   "str lr, [r1, #20]\n"
                   "tst lr, #4\n"
                   "ite eq\n"
                   "mrseq r0, msp\n"
                   "mrsne r0, psp\n"
                   "str r0, [r1, #24]\n"
                   "ldr r0, =log_count\n"
                   "ldr r0, [r0]\n"
                   "str r0, [r1, #28]\n"
                   "ldr r2, =0xE000ED24\n" /* SHCSR */
                   "ldr r0, [r2]\n"
                   "str r0, [r1, #32]\n"
                   "ldr r2, =0xE000E308\n" /* IABR2 */
                   "ldr r0, [r2]\n"
                   "str r0, [r1, #36]\n"
                   "ldr r2, =0xE000ED28\n" /* CFSR; HFSR at +4, BFAR at +16 */
                   "ldr r0, [r2]\n"
                   "str r0, [r1, #4]\n"
                   "ldr r0, [r2, #4]\n"
                   "str r0, [r1, #8]\n"
                   "ldr r0, [r2, #16]\n"
                   "str r0, [r1, #12]\n"
                   "mvn r0, #0\n"
                   "str r0, [r2]\n"
                   "str r0, [r2, #4]\n"
                   "ldr r2, =repair_psp\n"
                   "ldr r0, [r2]\n"
                   "cbz r0, 1f\n"
                   "msr psp, r0\n"
                   "movs r0, #0\n"
                   "str r0, [r2]\n"
                   "1: tst lr, #4\n"
                   "ite eq\n"
                   "mrseq r0, msp\n"
                   "mrsne r0, psp\n"
                   "ldr r2, [r0, #24]\n"
                   "str r2, [r1, #16]\n"
                   "ldr r1, =resume_at\n"
                   "ldr r1, [r1]\n"
                   "str r1, [r0, #24]\n"
                   "ldr r1, [r0, #28]\n"
                   "orr r1, r1, #0x01000000\n"
                   "ldr r2, =return_to_thread\n"
                   "ldr r2, [r2]\n"
                   "cbz r2, 2f\n"
                   "bfc r1, #0, #9\n"
                   "ldr r3, =0xE000ED24\n"
                   "ldr r2, [r3]\n"
                   "bic r2, r2, #0x80\n" /* SVCALLACT */
                   "str r2, [r3]\n"
                   "ldr lr, =0xFFFFFFF9\n"
                   "2: str r1, [r0, #28]\n"
                   "bx lr\n");
}

/* ---- Invalid exception returns -------------------------------------------- */

/* IRQ 93's handler notes where its frame is, then returns as
 * `bad_return_kind` says (exception_model_cases.h). */
volatile uint32_t bad_return_kind;
volatile uint32_t bad_return_frame;

__attribute__((naked)) void bad_return_handler(void) {
    __asm volatile("mov r1, sp\n"
                   "ldr r0, =bad_return_frame\n"
                   "str r1, [r0]\n"
                   "ldr r0, =bad_return_kind\n"
                   "ldr r0, [r0]\n"
                   "ldr r1, =0xE000ED24\n" /* SHCSR */
                   "ldr r2, [r1]\n"
                   "cmp r0, #1\n"
                   "beq 1f\n"
                   "cmp r0, #2\n"
                   "beq 2f\n"
                   "cmp r0, #3\n"
                   "beq 3f\n"
                   "cmp r0, #4\n"
                   "beq 4f\n"
                   "cmp r0, #5\n"
                   "beq 5f\n"
                   "cmp r0, #6\n"
                   "beq 6f\n"
                   "cmp r0, #7\n"
                   "beq 7f\n"
                   "0: ldr r0, =0xFFFFFFFB\n"
                   "bx r0\n"
                   "6: cpsid f\n"
                   "b 0b\n"
                   "7: ldr r0, [sp, #28]\n"
                   "orr r0, r0, #12\n" /* DebugMonitor, not active */
                   "str r0, [sp, #28]\n"
                   "5: orr r2, r2, #0x80\n" /* SVCALLACT */
                   "str r2, [r1]\n"
                   "1: ldr r0, =0xFFFFFFF1\n"
                   "bx r0\n"
                   "2: orr r2, r2, #0x80\n"
                   "str r2, [r1]\n"
                   "bx lr\n"
                   "3: ldr r1, =0xE000ED0C\n" /* AIRCR */
                   "ldr r2, =0x05FA0002\n"
                   "str r2, [r1]\n"
                   "bx lr\n"
                   "4: ldr r1, [sp, #28]\n"
                   "orr r1, r1, #93\n"
                   "str r1, [sp, #28]\n"
                   "bx lr\n");
}

#define SHCSR_SVCALLACT (1u << 7)
#define SHCSR_FAULT_ENABLES 0x00070000u

volatile uint32_t return_results[2]; /* IPSR and SVCALLACT in thread mode after the return */

/* IRQ 93's return of `kind`, the usage fault enabled or not at `usage_priority`
 * (IRQ 93 at 0x80, SVCall at 0xC0), CCR.NONBASETHRDENA as given; `recover`: the
 * fault handler returns to the thread (else through its LR, as it found it).
 * Returns the fault handler's IPSR (0: no fault). */
uint32_t bad_return(uint32_t kind, uint32_t enable_faults, uint32_t usage_priority,
                    uint32_t nonbasethrdena, uint32_t recover) {
    for (unsigned i = 0; i < 10; ++i) {
        fault_log[i] = 0;
    }
    SHCSR = enable_faults ? SHCSR_FAULT_ENABLES : 0;
    SHPR[2] = (uint8_t)usage_priority;
    SHPR[7] = 0xC0;
    CCR = nonbasethrdena ? CCR | 1 : CCR & ~1u;
    bad_return_kind = kind;
    return_to_thread = recover;
    NVIC_IPR[93] = 0x80;
    NVIC_ISER[2] = 1u << (93 - 64);
    __asm volatile("ldr r0, =1f\nstr r0, [%0]\nstr %2, [%1]\ndsb\nisb\nnop\n1:" ::"r"(&resume_at),
                   "r"(&NVIC_ISPR[2]), "r"(1u << (93 - 64))
                   : "r0", "memory");
    return_results[0] = ipsr();
    return_results[1] = SHCSR & SHCSR_SVCALLACT;
    return_to_thread = 0;
    SHCSR = 0;
    CCR = CCR & ~1u;
    SHPR[2] = 0;
    SHPR[7] = 0;
    return fault_log[0];
}


/* A branch to `target` (Thumb): its fetch faults, with `target` as the return address. */
static void fetch_from(uint32_t target) {
    __asm volatile("ldr r0, =1f\nstr r0, [%0]\nbx %1\n1:" ::"r"(&resume_at), "r"(target)
                   : "r0", "memory");
}

/* Runs one faulting instruction, the usage, bus and memory management faults
 * enabled or not, DIV_0_TRP and UNALIGN_TRP set; returns the handler's IPSR. */
uint32_t fault_case(uint32_t which, uint32_t enable_faults) {
    for (unsigned i = 0; i < 10; ++i) {
        fault_log[i] = 0;
    }
    SHCSR = enable_faults ? 0x00070000 : 0;
    CCR = CCR | 0x18;
    switch (which) {
    case undefined_instruction:
        __asm volatile("ldr r0, =1f\nstr r0, [%0]\nudf #0\n1:" ::"r"(&resume_at) : "r0", "memory");
        break;
    case divide_by_zero:
        __asm volatile(
            "ldr r0, =1f\nstr r0, [%0]\nmovs r1, #0\nsdiv r0, r0, r1\n1:" ::"r"(&resume_at)
            : "r0", "r1", "memory");
        break;
    case unaligned:
        __asm volatile(
            "ldr r0, =1f\nstr r0, [%0]\nldr r1, =0x1FFF8001\nldr r1, [r1]\n1:" ::"r"(&resume_at)
            : "r0", "r1", "memory");
        break;
    case unmapped_load:
        __asm volatile(
            "ldr r0, =1f\nstr r0, [%0]\nldr r1, =0x60000000\nldr r1, [r1]\n1:" ::"r"(&resume_at)
            : "r0", "r1", "memory");
        break;
    case invalid_return:
        bad_return(to_handler_alone, enable_faults, 0, 0, 1);
        break;
    case svc_masked:
        __asm volatile("ldr r0, =1f\nstr r0, [%0]\ncpsid i\nsvc #2\n1: cpsie i" ::"r"(&resume_at)
                       : "r0", "memory");
        break;
    case breakpoint:
        __asm volatile("ldr r0, =1f\nstr r0, [%0]\nbkpt #0\n1:" ::"r"(&resume_at) : "r0", "memory");
        break;
    /* Execute-never regions of the default memory map, then a region that may
     * hold code but has nothing there. */
    case fetch_peripherals:
        fetch_from(0x40048001); /* among the SIM's registers */
        break;
    case fetch_devices:
        fetch_from(0xA0000001);
        break;
    case fetch_system:
        fetch_from(0xE000E011); /* SysTick's CSR */
        break;
    case exc_return_in_thread:
        fetch_from(0xFFFFFFF9); /* in thread mode a branch like any other */
        break;
    case fetch_nothing:
        fetch_from(0x60000001);
        break;
    default:
        __asm volatile("ldr r0, =1f\nstr r0, [%0]\nldr r1, =2f\nbic r1, r1, #1\nbx r1\n"
                       ".balign 4\n2: nop\nnop\n1:" ::"r"(&resume_at)
                       : "r0", "r1", "memory");
        break;
    }
    CCR = CCR & ~0x18u;
    SHCSR = 0;
    return fault_log[0];
}

/* An unaligned load run once with UNALIGN_TRP clear, which allows it, then
 * the same translated code again after a write sets the trap: the second one
 * faults. Returns the handler's IPSR (0: no fault). */
uint32_t unaligned_trap_set_late(void) {
    fault_log[0] = 0;
    SHCSR = 0x00070000;
    for (volatile unsigned pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            CCR = CCR | 0x8;
        }
        __asm volatile(
            "ldr r0, =1f\nstr r0, [%0]\nldr r1, =0x1FFF8001\nldr r1, [r1]\n1:" ::"r"(&resume_at)
            : "r0", "r1", "memory");
    }
    CCR = CCR & ~0x8u;
    SHCSR = 0;
    return fault_log[0];
}

/* ---- Exception returns ------------------------------------------------------ */

#define SCR REG(0xE000ED10)

/* IRQ 91: returns through a frame whose xPSR has T clear, logging the frame's
 * return address. */
volatile uint32_t cleared_thumb_return;

__attribute__((naked)) void clear_thumb_handler(void) {
    __asm volatile("ldr r0, [sp, #24]\n"
                   "ldr r1, =cleared_thumb_return\n"
                   "str r0, [r1]\n"
                   "ldr r0, [sp, #28]\n"
                   "bic r0, r0, #0x01000000\n"
                   "str r0, [sp, #28]\n"
                   "bx lr\n");
}

/* IRQ 91's return with T clear in the stacked xPSR, the usage fault enabled or
 * not; returns the fault handler's IPSR. */
uint32_t return_without_thumb(uint32_t enable_faults) {
    for (unsigned i = 0; i < 10; ++i) {
        fault_log[i] = 0;
    }
    SHCSR = enable_faults ? SHCSR_FAULT_ENABLES : 0;
    NVIC_IPR[91] = 0x80;
    enable(16 + 91);
    __asm volatile("ldr r0, =1f\nstr r0, [%0]\nstr %2, [%1]\ndsb\nisb\nnop\n1:" ::"r"(&resume_at),
                   "r"(&NVIC_ISPR[2]), "r"(1u << (91 - 64))
                   : "r0", "memory");
    SHCSR = 0;
    return fault_log[0];
}

/* FAULTMASK after the return of `number`'s handler, set by that handler
 * (`in_thread` 0) or by the thread before the exception was pended. */
uint32_t faultmask_after(uint32_t number, uint32_t in_thread) {
    clear_log();
    enable(number);
    if (in_thread) {
        __asm volatile("cpsid f");
    } else {
        faultmask_in_handler = 1;
    }
    pend(number);
    __asm volatile("isb");
    faultmask_in_handler = 0;
    uint32_t value;
    __asm volatile("mrs %0, faultmask\ncpsie f" : "=r"(value));
    return value | log_count << 8;
}

/* ---- Sleep and events -------------------------------------------------------- */

/* The event register cleared (SEV, WFE), `number` pended and taken, then WFE:
 * its return's event lets the WFE fall through. Returns the log's length. */
uint32_t wfe_after_exception(uint32_t number) {
    clear_log();
    enable(number);
    __asm volatile("sev\nwfe");
    pend(number);
    __asm volatile("isb\nwfe");
    return log_count;
}

static void stop_systick(void) {
    SYST_CSR = 0;
    ICSR = 1u << 25; /* PENDSTCLR */
}

/* `cpsid i; wfi; cpsie i` with SysTick due: WFI wakes with the tick pending,
 * the handler runs at `cpsie i`. */
void idle_with_primask(void) {
    clear_log();
    SYST_RVR = 999;
    SYST_CVR = 0;
    SYST_CSR = 7;
    __asm volatile("cpsid i\nwfi");
    record(0xAAAA);
    __asm volatile("cpsie i\nisb");
    record(0xBBBB);
    stop_systick();
}

/* WFE with SCR.SEVONPEND as given while a disabled line goes pending (the test
 * raises it) and SysTick ticks later: returns the ticks before the wake-up. */
uint32_t wfe_while_line_pends(uint32_t sevonpend) {
    clear_log();
    ticks = 0;
    SCR = sevonpend ? 0x10 : 0;
    SYST_RVR = 99999;
    SYST_CVR = 0;
    SYST_CSR = 7;
    __asm volatile("sev\nwfe\nwfe");
    const uint32_t woken_after = ticks;
    stop_systick();
    SCR = 0;
    return woken_after;
}

/* ---- Priorities --------------------------------------------------------------- */

enum masks_case { masks_basepri, masks_primask, masks_faultmask, masks_primask_faultmask };

/* An undefined instruction under the masks, the usage fault enabled at
 * priority 0: returns the handler's IPSR (a lockup does not return). */
uint32_t fault_under_masks(uint32_t which) {
    fault_log[0] = fault_log[1] = fault_log[2] = 0;
    SHCSR = SHCSR_FAULT_ENABLES;
    switch (which) {
    case masks_basepri:
        __asm volatile("msr basepri, %0" ::"r"(0x40));
        break;
    case masks_primask:
        __asm volatile("cpsid i");
        break;
    case masks_faultmask:
        __asm volatile("cpsid f");
        break;
    default:
        __asm volatile("cpsid i\ncpsid f");
        break;
    }
    __asm volatile("ldr r0, =1f\nstr r0, [%0]\nudf #0\n1:" ::"r"(&resume_at) : "r0", "memory");
    __asm volatile("cpsie f\ncpsie i\nmsr basepri, %0" ::"r"(0));
    SHCSR = 0;
    return fault_log[0];
}

/* SHPR1-3 after writes of all ones, by word then (reserved bytes) by byte. */
volatile uint32_t shpr_results[3];

void shpr_all_ones(void) {
    volatile uint32_t* shpr = (volatile uint32_t*)SHPR;
    for (unsigned i = 0; i < 3; ++i) {
        shpr[i] = 0xFFFFFFFF;
    }
    static const uint8_t reserved[] = {3, 4, 5, 6, 9};
    for (unsigned i = 0; i < sizeof reserved; ++i) {
        SHPR[reserved[i]] = 0xFF;
    }
    for (unsigned i = 0; i < 3; ++i) {
        shpr_results[i] = shpr[i];
        shpr[i] = 0;
    }
}

/* ---- A fault while stacking --------------------------------------------------- */


/* Thread code on a process stack whose frame would go below SRAM, then IRQ 24
 * pended, NMI pended or SVC #3 run, at `original_priority` (NMI's is fixed);
 * the bus fault enabled or not at `bus_priority`, BASEPRI as given. Whichever
 * handler runs first on the broken frame resumes the thread on a good stack;
 * the other exception follows. Returns the fault handler's IPSR. */
uint32_t bad_stack[32] __attribute__((aligned(8)));

uint32_t stacking_fault(uint32_t original, uint32_t original_priority, uint32_t enable_faults,
                        uint32_t bus_priority, uint32_t basepri) {
    clear_log();
    for (unsigned i = 0; i < 10; ++i) {
        fault_log[i] = 0;
    }
    for (unsigned i = 0; i < 32; ++i) {
        bad_stack[i] = 0;
    }
    bad_stack[31] = 0x01000000; /* the repaired frame's xPSR: Thumb */
    repair_psp = (uint32_t)&bad_stack[24];
    const uint32_t irq = 16 + 24;
    SHCSR = enable_faults ? SHCSR_FAULT_ENABLES : 0;
    SHPR[1] = (uint8_t)bus_priority;
    SHPR[7] = (uint8_t)original_priority;
    NVIC_IPR[irq - 16] = (uint8_t)original_priority;
    enable(irq);
    __asm volatile("msr basepri, %0" ::"r"(basepri));
    /* The repaired frame's return address and the fault handler's: label 1. */
    __asm volatile(
        "ldr r0, =1f\n"
        "str r0, [%0]\n"
        "str r0, [%1]\n"
        "msr psp, %2\n"
        "movs r0, #2\n"
        "msr control, r0\n"
        "isb\n"
        "cbz %5, 2f\n"
        "str %4, [%3]\n"
        "dsb\n"
        "isb\n"
        "b 1f\n"
        "2: svc #3\n"
        "1: movs r0, #0\n"
        "msr control, r0\n"
        "isb\n" ::"r"(&resume_at),
        "r"(&bad_stack[30]), "r"(0x1FFF0010), "r"(original == original_nmi ? &ICSR : &NVIC_ISPR[0]),
        "r"(original == original_nmi ? 1u << 31 : 1u << 24), "l"(original != original_svc)
        /* the repaired frame's r0-r3, r12 and lr are 0 */
        : "r0", "r1", "r2", "r3", "r12", "lr", "memory");
    __asm volatile("msr basepri, %0" ::"r"(0));
    SHCSR = 0;
    SHPR[1] = 0;
    SHPR[7] = 0;
    repair_psp = 0;
    return fault_log[0];
}

/* ---- SysTick ---------------------------------------------------------------- */

volatile uint32_t systick_results[4];

static void spin(uint32_t passes) {
    for (volatile uint32_t i = 0; i < passes; i = i + 1) {
    }
}

/* Counting without the exception: COUNTFLAG after `passes` of a loop, again (a
 * read clears it), CVR twice, and CSR right after a write of CVR. */
void systick_flags(uint32_t reload, uint32_t passes) {
    SYST_CSR = 0;
    SYST_RVR = reload;
    SYST_CVR = 0;
    SYST_CSR = 5; /* ENABLE, core clock */
    spin(passes);
    systick_results[0] = SYST_CSR;
    systick_results[1] = SYST_CSR;
    const uint32_t first = SYST_CVR;
    const uint32_t second = SYST_CVR;
    systick_results[2] = first > second || second > reload ? first - second : 0xFFFFFFFF;
    spin(passes);
    SYST_CVR = 12345;
    systick_results[3] = SYST_CSR;
    SYST_CSR = 0;
}

/* The SysTick exception every reload + 1 core cycles, from now on. */
void start_systick(uint32_t reload) {
    clear_log();
    ticks = 0;
    SYST_RVR = reload;
    SYST_CVR = 0;
    SYST_CSR = 7; /* ENABLE, TICKINT, core clock */
}

/* ---- Two threads on the process stack ---------------------------------------- */

volatile uint32_t thread_runs[2];
volatile uint32_t thread_control[2];
volatile uint32_t saved_psp[2];
volatile uint32_t current_thread;
volatile uint32_t switches;
uint32_t thread_stacks[2][128] __attribute__((aligned(8)));

/* PendSV: r4-r11 of the running thread onto its process stack, the other one's
 * off its own (outside the thread scenario, the logging handler). */
__attribute__((naked)) void pendsv_handler(void) {
    __asm volatile("ldr r0, =switch_threads\n"
                   "ldr r0, [r0]\n"
                   "cmp r0, #0\n"
                   "beq exception_handler\n"
                   "mrs r0, psp\n"
                   "stmdb r0!, {r4-r11}\n"
                   "ldr r1, =current_thread\n"
                   "ldr r2, [r1]\n"
                   "ldr r3, =saved_psp\n"
                   "str r0, [r3, r2, lsl #2]\n"
                   "eor r2, r2, #1\n"
                   "str r2, [r1]\n"
                   "ldr r0, [r3, r2, lsl #2]\n"
                   "ldmia r0!, {r4-r11}\n"
                   "msr psp, r0\n"
                   "ldr r1, =switches\n"
                   "ldr r2, [r1]\n"
                   "adds r2, #1\n"
                   "str r2, [r1]\n"
                   "bx lr\n");
}

static __attribute__((noreturn)) void thread(uint32_t id) {
    for (;;) {
        uint32_t control;
        __asm volatile("mrs %0, control" : "=r"(control));
        thread_control[id] = control;
        thread_runs[id] = thread_runs[id] + 1;
    }
}

static void thread1(void) {
    thread(1);
}

__attribute__((noreturn, used)) void start_threads(void) {
    /* Thread 1 starts from a frame as PendSV leaves it: r4-r11, then the
     * exception frame with its entry as the return address. */
    uint32_t* frame = &thread_stacks[1][128 - 16];
    for (unsigned i = 0; i < 16; ++i) {
        frame[i] = 0;
    }
    frame[8 + 6] = (uint32_t)thread1;
    frame[8 + 7] = 0x01000000;
    saved_psp[1] = (uint32_t)frame;
    SHPR[10] = 0xF0; /* PendSV lowest */
    SHPR[11] = 0x80; /* SysTick above it */
    switch_threads = 1;
    __asm volatile("msr psp, %0\nmovs r0, #2\nmsr control, r0\nisb" ::"r"(&thread_stacks[0][128])
                   : "r0", "memory");
    SYST_RVR = 999;
    SYST_CVR = 0;
    SYST_CSR = 7;
    thread(0);
}

/* ---- Sleep ------------------------------------------------------------------- */

volatile uint32_t wakeups;

__attribute__((noreturn, used)) void sleep_on_ticks(void) {
    SYST_RVR = 9999;
    SYST_CVR = 0;
    SYST_CSR = 7;
    for (;;) {
        __asm volatile("wfi");
        wakeups = wakeups + 1;
    }
}

/* SLEEPONEXIT: after the first tick's handler the core sleeps between ticks;
 * the thread loop no longer runs. */
volatile uint32_t thread_loops;

__attribute__((noreturn, used)) void sleep_on_exit(void) {
    REG(0xE000ED10) = 1u << 1; /* SCR.SLEEPONEXIT */
    SYST_RVR = 9999;
    SYST_CVR = 0;
    SYST_CSR = 7;
    for (;;) {
        thread_loops = thread_loops + 1;
    }
}

/* ---- Reset ------------------------------------------------------------------- */

__attribute__((naked)) void reset_entry(void) {
    __asm volatile("bl watchdog_off\n" /* watchdog_off.S */
                   "ldr r0, =scenario\n"
                   "ldr r0, [r0]\n"
                   "cmp r0, #1\n"
                   "beq start_threads\n"
                   "cmp r0, #2\n"
                   "beq sleep_on_ticks\n"
                   "cmp r0, #3\n"
                   "beq 1f\n"
                   "cmp r0, #4\n"
                   "beq 2f\n"
                   "cmp r0, #5\n"
                   "beq sleep_on_exit\n"
                   ".global idle_loop\n"
                   "idle_loop: b idle_loop\n"
                   "1: wfi\n"
                   ".global after_wfi\n"
                   "after_wfi: b 1b\n"
                   /* WFE: the event SEV set makes the first return at once; the
                      second sleeps until SEVONPEND turns a pending line into an event. */
                   "2: sev.w\n" /* the 32-bit encodings here, the 16-bit ones below */
                   "wfe.w\n"
                   "ldr r0, =0xE000ED10\n"
                   "movs r1, #0x10\n"
                   "str r1, [r0]\n"
                   ".global second_wfe\n"
                   "second_wfe: wfe\n"
                   ".global after_second_wfe\n"
                   "after_second_wfe: b after_second_wfe\n");
}
