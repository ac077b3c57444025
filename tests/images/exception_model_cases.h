/* The cases the exception_model image's functions take as arguments, named
 * once for the image and for the test that calls them (C and C++ alike). */
#ifndef EXCEPTION_MODEL_CASES_H
#define EXCEPTION_MODEL_CASES_H

/* Which mask holds a pended exception back. */
enum mask_kind { mask_primask, mask_faultmask, mask_basepri, mask_basepri_max };

/* How IRQ 93's handler returns: each an INVPC usage fault, but the return to
 * thread mode with SVCall active when CCR.NONBASETHRDENA is set. */
enum bad_return_kind {
    bad_value,         /* 0xFFFFFFFB: no EXC_RETURN value */
    to_handler_alone,  /* 0xFFFFFFF1 with nothing else active */
    to_thread_nested,  /* SVCall made active, then 0xFFFFFFF9 */
    not_active,        /* VECTCLRACTIVE, then 0xFFFFFFF9 */
    thread_ipsr,       /* the frame's IPSR 93, then 0xFFFFFFF9 */
    handler_ipsr_zero, /* SVCall made active, then 0xFFFFFFF1 with the frame's IPSR 0 */
    under_faultmask,   /* `cpsid f`, then 0xFFFFFFFB */
    handler_ipsr_idle, /* SVCall made active, then 0xFFFFFFF1 with the frame's IPSR 12 */
};

/* The fault a case raises. */
enum fault_case {
    undefined_instruction,
    divide_by_zero,
    unaligned,
    unmapped_load,
    even_branch,
    invalid_return,
    svc_masked,
    breakpoint,
    fetch_peripherals,
    fetch_devices,
    fetch_system,
    exc_return_in_thread,
    fetch_nothing
};

/* What is being taken when the stacking faults. */
enum stacked_original { original_irq, original_nmi, original_svc };

#endif
