// The core's exception model on the exception_model test image: each test calls
// one of its functions (Machine::call) and compares what the handlers logged in
// RAM with the architecture's rules, one table of cases per rule.
#include "exception_model_cases.h"
#include "test_images.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace sim_core_test {
namespace {

using k60sim::CoreRegister;
using k60sim::Machine;
using k60sim::microseconds;
using k60sim::milliseconds;
using k60sim::StopReason;

// Set in the log entry a handler writes as it leaves. Exception 16 logs 0x00100010 on entry and
// 0x8010 on exit, so the order of entries shows whether handlers nested or followed one another.
constexpr std::uint32_t exit_mark = 0x8000;

class ExceptionModel : public ::testing::Test {
  protected:
    // The image first runs from reset until it is idle, so its functions are called on a core that
    // has finished its start-up. If the assertion fails, GoogleTest skips the test body.
    void SetUp() override {
        machine.load(test_image("exception_model.elf"));
        ASSERT_EQ(machine.run_until_idle().reason, StopReason::idle);
    }

    // Copies the handlers' log out of the guest's RAM. At most 64 entries are read, whatever
    // log_count says, so a corrupted count cannot send the loop through the rest of memory.
    std::vector<std::uint32_t> log() {
        const std::uint32_t count = word_at(machine, "log_count");
        std::vector<std::uint32_t> entries;
        const std::uint32_t base = address_of(machine, "log_entries");
        for (std::uint32_t i = 0; i < count && i < 64; ++i) {
            entries.push_back(machine.read_word(base + 4 * i));
        }
        return entries;
    }
    // The index counts 32-bit words, not bytes: index 3 reads 12 bytes after the symbol.
    std::uint32_t word(const std::string& name, unsigned index) {
        return machine.read_word(address_of(machine, name) + 4 * index);
    }

    Machine machine;
};

// The logged IPSR (what `mrs r0, ipsr` reads) and ICSR.VECTACTIVE in the
// handler of each kind of exception, pended as software pends it.
class HandlerKinds : public ExceptionModel, public ::testing::WithParamInterface<unsigned> {};

// The second exception number is 0, so just one handler runs and logs two entries. For SysTick,
// number 15, they are 0x000F000F and 0x800F.
TEST_P(HandlerKinds, IpsrAndVectactiveAreTheExceptionNumber) {
    const unsigned number = GetParam();
    machine.call("pend_pair", {number, 0x00, 0, 0, 0});
    // The log is copied before anything else is compared, and its size is asserted first because
    // the next lines index it.
    const std::vector<std::uint32_t> entries = log();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], number | number << 16) << "IPSR | VECTACTIVE << 16";
    EXPECT_EQ(entries[1], number | exit_mark);
    EXPECT_EQ(machine.core_register(CoreRegister::xpsr) & 0x1FF, 0u) << "thread mode after";
    if (number == 11) {
        EXPECT_EQ(word_at(machine, "svc_immediate"), 0x5Au) << "read from the stacked PC";
    }
}

// The image's function stores what it read at each step in privilege_results, and the test checks
// them in that order. Result 3 is read with privilege again, since an unprivileged read would give
// 0 whatever BASEPRI holds.
TEST_F(ExceptionModel, UnprivilegedThreadModeSeesNoMaskAndSvcRestoresPrivilege) {
    machine.call("unprivileged_masks");
    EXPECT_EQ(word("privilege_results", 0), 0u) << "MRS BASEPRI unprivileged reads 0";
    EXPECT_EQ(word("privilege_results", 1), 1u) << "CONTROL.nPRIV";
    EXPECT_EQ(word("privilege_results", 2), 0u) << "IPSR in thread mode";
    EXPECT_EQ(word("privilege_results", 3), 0x40u) << "the unprivileged MSR changed nothing";
    EXPECT_EQ(word("privilege_results", 4), 0u) << "privileged again after SVC #1";
    EXPECT_EQ(word_at(machine, "svc_immediate"), 1u);
}

INSTANTIATE_TEST_SUITE_P(NmiSvcallPendsvSystickAndIrqs, HandlerKinds,
                         ::testing::Values(2u, 11u, 14u, 15u, 16u, 16u + 45u, 16u + 94u));

// Two exceptions with the priority bytes written for them and the PRIGROUP in force. A lower
// number is a higher priority, and just the upper 4 bits of a byte are implemented.
struct Pair {
    const char* name;
    unsigned first, first_priority, second, second_priority, prigroup;
    bool preempts; // the second preempts the first's handler; else it tail-chains
};

class PreemptionOrder : public ExceptionModel, public ::testing::WithParamInterface<Pair> {};

// A preempting second handler logs entry and exit between those of the first. Otherwise the first
// logs its exit before the second logs its entry.
TEST_P(PreemptionOrder, FollowsTheGroupPriority) {
    const Pair& p = GetParam();
    machine.call("pend_pair", {p.first, p.first_priority, p.second, p.second_priority, p.prigroup});
    const std::vector<std::uint32_t> expected =
        p.preempts ? std::vector<std::uint32_t>{p.first | p.first << 16, p.second | p.second << 16,
                                                p.second | exit_mark, p.first | exit_mark}
                   : std::vector<std::uint32_t>{p.first | p.first << 16, p.first | exit_mark,
                                                p.second | p.second << 16, p.second | exit_mark};
    std::vector<std::uint32_t> entries = log();
    EXPECT_EQ(entries, expected);
}

// PRIGROUP 4 leaves bits 7 to 5 as the group: 0x20 and 0x30 both give 0x20, so neither preempts,
// while 0x20 preempts 0x40. PRIGROUP 5 leaves bits 7 and 6: 0x30 and 0x00 share group 0, but 0x40
// is in another. PRIGROUP 7 leaves no group bits. NMI's priority is fixed, so its 0 here has no
// effect.
const Pair pairs[] = {Pair{"higher_irq_preempts", 16, 0x80, 17, 0x40, 0, true},
                      Pair{"lower_irq_tail_chains", 16, 0x40, 17, 0x80, 0, false},
                      Pair{"equal_does_not_preempt", 17, 0x40, 16, 0x40, 0, false},
                      Pair{"low_bits_ignored", 16, 0x40, 17, 0x4F, 0, false},
                      Pair{"subpriority_only_prigroup4", 16, 0x20, 17, 0x30, 4, false},
                      Pair{"group_bits_prigroup4", 16, 0x40, 17, 0x20, 4, true},
                      Pair{"same_group_prigroup5", 16, 0x30, 17, 0x00, 5, false},
                      Pair{"other_group_prigroup5", 16, 0x40, 17, 0x30, 5, true},
                      Pair{"no_groups_prigroup7", 16, 0xF0, 17, 0x00, 7, false},
                      Pair{"nmi_preempts_irq", 16, 0x00, 2, 0, 0, true},
                      Pair{"systick_preempts_pendsv", 14, 0xF0, 15, 0x80, 0, true},
                      Pair{"pendsv_tail_chains_after_systick", 15, 0x80, 14, 0xF0, 0, false},
                      Pair{"svc_preempts_lower_irq", 16, 0x80, 11, 0x00, 0, true}};

// Pairs of exceptions that can both wait behind PRIMASK: not NMI, not SVC
// (an SVC behind PRIMASK escalates).
std::vector<Pair> maskable_pairs() {
    std::vector<Pair> maskable;
    for (const Pair& p : pairs) {
        // Of the 13 pairs this drops the one with NMI and the one with SVC, which leaves 11 for
        // the pending order test.
        if (p.first != 2 && p.second != 2 && p.first != 11 && p.second != 11) {
            maskable.push_back(p);
        }
    }
    return maskable;
}

// The name becomes part of the test's own name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Pairs, PreemptionOrder, ::testing::ValuesIn(pairs),
                         [](const auto& test) { return std::string(test.param.name); });

class PendingOrder : public ExceptionModel, public ::testing::WithParamInterface<Pair> {};

// Both exceptions wait behind PRIMASK, so when it clears the choice is made by priority and not by
// which was pended first. Exceptions 16 at 0x30 and 17 at 0x00 under PRIGROUP 5 cannot preempt
// each other, yet 17 goes first here.
TEST_P(PendingOrder, SubPriorityThenNumberOrderPendingOnes) {
    const Pair& p = GetParam();
    EXPECT_EQ(machine.call("pend_both_masked",
                           {p.first, p.first_priority, p.second, p.second_priority, p.prigroup}),
              0u)
        << "nothing taken while PRIMASK is set";
    // Only the implemented bits take part: 0x4F becomes 0x40 and ties with 0x40, and the lower
    // exception number then decides.
    const unsigned first_priority = p.first_priority & 0xF0;
    const unsigned second_priority = p.second_priority & 0xF0;
    // Group and sub-priority need not be split, because the group bits are the upper ones:
    // comparing the whole value compares the group first and then the sub-priority.
    const bool second_first = second_priority < first_priority ||
                              (second_priority == first_priority && p.second < p.first);
    const unsigned a = second_first ? p.second : p.first;
    const unsigned b = second_first ? p.first : p.second;
    // The entries never nest: the one left waiting has the same or a lower priority than the one
    // that runs, so it follows after the exit.
    EXPECT_EQ(log(),
              (std::vector<std::uint32_t>{a | a << 16, a | exit_mark, b | b << 16, b | exit_mark}));
}

INSTANTIATE_TEST_SUITE_P(Pairs, PendingOrder, ::testing::ValuesIn(maskable_pairs()),
                         [](const auto& test) { return std::string(test.param.name); });

class UnmaskingWrite : public ExceptionModel,
                       public ::testing::WithParamInterface<std::pair<unsigned, unsigned>> {};

// The image logs 0xAAAA before the write and 0xBBBB after it. The handler's two entries must lie
// between them, so an exception taken too early or too late changes the order.
TEST_P(UnmaskingWrite, LetsThePendingExceptionInAtTheNextInstruction) {
    const auto [kind, number] = GetParam();
    machine.call("unmask_by_write", {kind});
    EXPECT_EQ(log(), (std::vector<std::uint32_t>{0xAAAA, number | number << 16, number | exit_mark,
                                                 0xBBBB}));
}

// ISER enables, IPR raises the priority above BASEPRI, AIRCR's PRIGROUP moves
// it into another group, SHPR3 raises PendSV's.
INSTANTIATE_TEST_SUITE_P(IserIprAircrShpr, UnmaskingWrite,
                         ::testing::Values(std::pair{0u, 24u}, std::pair{1u, 24u},
                                           std::pair{2u, 24u}, std::pair{3u, 14u}));

// One exception pended while one mask is set. The value is what goes into BASEPRI or BASEPRI_MAX;
// the PRIMASK and FAULTMASK rows pass 0.
struct MaskCase {
    const char* name;
    unsigned number, priority, kind, value;
    bool taken_while_masked;
};

class Masking : public ExceptionModel, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(Masking, HoldsBackWhatItMasksUntilCleared) {
    const MaskCase& c = GetParam();
    // The call's result tells whether the handler had already run while the mask was still set,
    // which the log alone could not show.
    EXPECT_EQ(machine.call("pend_under_mask", {c.number, c.priority, c.kind, c.value}),
              c.taken_while_masked ? 1u : 0u);
    const std::vector<std::uint32_t> entries = log();
    ASSERT_EQ(entries.size(), 2u) << "taken once, at the latest when the mask cleared";
    // The low 9 bits are the IPSR part of the entry; the upper half holds VECTACTIVE.
    EXPECT_EQ(entries[0] & 0x1FF, c.number);
}

// BASEPRI 0x40 holds back priorities 0x40 and 0x80 but lets 0x30 through. A value of 0x0F has no
// implemented bit set, so it acts as 0 and masks nothing. NMI passes both PRIMASK and FAULTMASK.
INSTANTIATE_TEST_SUITE_P(
    Masks, Masking,
    ::testing::Values(MaskCase{"primask_irq", 16, 0x00, mask_primask, 0, false},
                      MaskCase{"primask_nmi", 2, 0, mask_primask, 0, true},
                      MaskCase{"faultmask_irq", 16, 0x00, mask_faultmask, 0, false},
                      MaskCase{"faultmask_nmi", 2, 0, mask_faultmask, 0, true},
                      MaskCase{"basepri_equal", 16, 0x40, mask_basepri, 0x40, false},
                      MaskCase{"basepri_lower", 16, 0x80, mask_basepri, 0x40, false},
                      MaskCase{"basepri_higher", 16, 0x30, mask_basepri, 0x40, true},
                      MaskCase{"basepri_zero_masks_nothing", 16, 0xF0, mask_basepri, 0x00, true},
                      MaskCase{"basepri_unimplemented_bits", 16, 0x00, mask_basepri, 0x0F, true},
                      MaskCase{"basepri_max_raises", 17, 0x40, mask_basepri_max, 0x40, false},
                      MaskCase{"basepri_systick", 15, 0x40, mask_basepri, 0x40, false}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(ExceptionModel, BasepriKeepsItsImplementedBitsAndBasepriMaxOnlyRaisesIt) {
    // Each row gives the value written to BASEPRI, the one then written to BASEPRI_MAX, and the
    // BASEPRI expected in the end. In the last row 0x4F is kept as 0x40 and 0x3F counts as 0x30,
    // which is a higher priority and so replaces it.
    const std::uint32_t table[][3] = {
        {0x80, 0x40, 0x40}, // raises
        {0x40, 0x80, 0x40}, // would lower: ignored
        {0x00, 0x60, 0x60}, // from no mask at all
        {0x40, 0x00, 0x40}, // 0 never lowers it
        {0xFF, 0x00, 0xF0}, // the 4 implemented bits only
        {0x4F, 0x3F, 0x30}, // compared and kept as implemented
    };
    for (const auto& [first, second, expected] : table) {
        EXPECT_EQ(machine.call("basepri_after_max", {first, second}), expected)
            << first << " then " << second;
    }
}

// One fault, raised with its own handler enabled or disabled, and what the handler that takes it
// must find.
struct FaultCase {
    const char* name;
    unsigned which;
    bool enabled;
    unsigned handler;                 // IPSR in the handler
    std::uint32_t cfsr;               // status bits
    std::uint32_t hfsr;               // FORCED (bit 30), DEBUGEVT (bit 31)
    std::uint32_t bfar;               // 0: not checked
    std::uint32_t return_address = 0; // the stacked one; 0: not checked
};

class FaultKinds : public ExceptionModel, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultKinds, SetTheirStatusAndEscalateWhenDisabled) {
    const FaultCase& c = GetParam();
    // Recording has to be on before the call, because the loop below looks for a register access
    // made during the faulting fetch.
    machine.record_register_accesses(true);
    // The image returns the IPSR its fault handler saw: 4 for MemManage, 5 for a bus fault, 6 for
    // a usage fault and 3 for the hard fault.
    EXPECT_EQ(machine.call("fault_case", {c.which, c.enabled ? 1u : 0u}), c.handler);
    EXPECT_EQ(word("fault_log", 1), c.cfsr) << "CFSR";
    EXPECT_EQ(word("fault_log", 2), c.hfsr) << "HFSR";
    if (c.bfar != 0) {
        EXPECT_EQ(word("fault_log", 3), c.bfar) << "BFAR";
    }
    if (c.return_address != 0) {
        EXPECT_EQ(word("fault_log", 4), c.return_address) << "the stacked return address";
        // A branch into the peripherals must fault without reading the register at the target.
        // Addresses are rounded down to a word, so a byte or halfword read inside that word counts
        // as well.
        for (const k60sim::RegisterAccess& access : machine.register_accesses()) {
            EXPECT_NE(access.address & ~3u, c.return_address) << "the fetch read a register";
        }
    }
    // This read comes after the call, so it sees what the handler left; the status the fault set
    // was compared above from the handler's own copy.
    EXPECT_EQ(machine.read_word(0xE000ED28), 0u) << "the handler cleared CFSR (write 1 to clear)";
}

// CCR's traps reach code the engine translated before they were set.
TEST_F(ExceptionModel, AnUnalignedTrapSetMidRunCatchesTheNextAccess) {
    // The result 6 is the usage fault's exception number, so the access after the trap was set did
    // fault.
    EXPECT_EQ(machine.call("unaligned_trap_set_late"), 6u);
    EXPECT_EQ(word("fault_log", 1), 1u << 24) << "UFSR.UNALIGNED";
}

constexpr std::uint32_t forced = 1u << 30, debug_event = 1u << 31;

// CFSR packs three status registers: MemManage in bits 7 to 0, bus fault in 15 to 8 and usage
// fault in 31 to 16. IBUSERR is bit 0 of the middle one, hence bit 8 here.
constexpr std::uint32_t iaccviol = 1u << 0, ibuserr = 1u << 8;

// A row with the handler disabled expects the same CFSR bit as its enabled twin, but exception 3
// and FORCED. The SVC and BKPT rows reach the hard fault although the other handlers are enabled,
// with no CFSR bit set. The precise bus error's 0x8200 is PRECISERR, bit 9, with BFARVALID, bit
// 15.
INSTANTIATE_TEST_SUITE_P(
    EachKind, FaultKinds,
    ::testing::Values(
        FaultCase{"undefined", undefined_instruction, true, 6, 1u << 16, 0, 0},
        FaultCase{"undefined_escalated", undefined_instruction, false, 3, 1u << 16, forced, 0},
        FaultCase{"divide_by_zero", divide_by_zero, true, 6, 1u << 25, 0, 0},
        FaultCase{"divide_by_zero_escalated", divide_by_zero, false, 3, 1u << 25, forced, 0},
        FaultCase{"unaligned", unaligned, true, 6, 1u << 24, 0, 0},
        FaultCase{"unaligned_escalated", unaligned, false, 3, 1u << 24, forced, 0},
        FaultCase{"precise_bus_error", unmapped_load, true, 5, 0x8200, 0, 0x60000000},
        FaultCase{"precise_bus_error_escalated", unmapped_load, false, 3, 0x8200, forced,
                  0x60000000},
        FaultCase{"invalid_state", even_branch, true, 6, 1u << 17, 0, 0},
        FaultCase{"invalid_state_escalated", even_branch, false, 3, 1u << 17, forced, 0},
        FaultCase{"invalid_exc_return", invalid_return, true, 6, 1u << 18, 0, 0},
        FaultCase{"invalid_exc_return_escalated", invalid_return, false, 3, 1u << 18, forced, 0},
        FaultCase{"svc_under_primask", svc_masked, true, 3, 0, forced, 0},
        FaultCase{"bkpt_without_debugger", breakpoint, true, 3, 0, debug_event, 0},
        // Execute-never regions: MemManage with IACCVIOL (MMFAR not valid), the
        // branch target as the return address.
        FaultCase{"fetch_peripherals", fetch_peripherals, true, 4, iaccviol, 0, 0, 0x40048000},
        FaultCase{"fetch_peripherals_escalated", fetch_peripherals, false, 3, iaccviol, forced, 0,
                  0x40048000},
        FaultCase{"fetch_devices", fetch_devices, true, 4, iaccviol, 0, 0, 0xA0000000},
        FaultCase{"fetch_devices_escalated", fetch_devices, false, 3, iaccviol, forced, 0,
                  0xA0000000},
        FaultCase{"fetch_system", fetch_system, true, 4, iaccviol, 0, 0, 0xE000E010},
        FaultCase{"fetch_system_escalated", fetch_system, false, 3, iaccviol, forced, 0,
                  0xE000E010},
        FaultCase{"exc_return_in_thread", exc_return_in_thread, true, 4, iaccviol, 0, 0,
                  0xFFFFFFF8},
        // Code may live there, but nothing does: a bus fault on the fetch.
        FaultCase{"fetch_nothing", fetch_nothing, true, 5, ibuserr, 0, 0, 0x60000000},
        FaultCase{"fetch_nothing_escalated", fetch_nothing, false, 3, ibuserr, forced, 0,
                  0x60000000}),
    [](const auto& test) { return std::string(test.param.name); });

// These three are bits of CFSR; the three on the next line are bits of SHCSR, so the two groups
// must not be tested against the same word.
constexpr std::uint32_t invstate = 1u << 17, invpc = 1u << 18, stkerr = 1u << 12;
constexpr std::uint32_t svcallpended = 1u << 15, busfaultpended = 1u << 14, busfaultact = 1u << 1;

// What the fault handler logs on entry (fault_log in the image).
enum FaultLog : unsigned {
    // The order is the layout: each name is the word index passed to word("fault_log", ...), so a
    // name added or moved here has to match what the image stores at that place.
    log_ipsr,
    log_cfsr,
    log_hfsr,
    log_bfar,
    log_return_address,
    log_lr,
    log_frame,
    log_entries_before,
    log_shcsr,
    log_iabr2
};

// One way of returning wrongly from the handler of IRQ 93, and the fault expected from it. A
// handler of 0 marks a return that is accepted, for which the LR column has no use.
struct BadReturnCase {
    const char* name;
    unsigned kind;
    bool enabled;
    unsigned usage_priority;
    bool nonbasethrdena;
    unsigned handler;           // the fault handler's IPSR, 0 for none
    std::uint32_t lr;           // the fault handler's LR: the EXC_RETURN value of the return
    // Held as the bit itself and not as 0 or 1, so the rows write 1u << 7.
    std::uint32_t svcall_after; // SHCSR.SVCALLACT as the code after the return sees it
    unsigned ipsr_after = 0;    // and IPSR
};

class InvalidReturn : public ExceptionModel, public ::testing::WithParamInterface<BadReturnCase> {};

// INVPC: the returning exception deactivated, the usage fault (or the hard
// fault, forced) taken on the returning handler's frame as it is, no new one,
// with LR holding the EXC_RETURN value.
TEST_P(InvalidReturn, TakesTheUsageFaultOnTheReturningFrameWithLrTheExcReturn) {
    const BadReturnCase& c = GetParam();
    // The last argument is 1 here and 0 in the fault loop test below, where the fault handler goes
    // back through the bad value again.
    EXPECT_EQ(machine.call("bad_return", {c.kind, c.enabled ? 1u : 0u, c.usage_priority,
                                          c.nonbasethrdena ? 1u : 0u, 1u}),
              c.handler);
    EXPECT_EQ(word("return_results", 0), c.ipsr_after) << "IPSR after the return";
    EXPECT_EQ(word("return_results", 1), c.svcall_after) << "SVCall still active";
    // With an accepted return no fault handler ran, so beyond CFSR being 0 the fault log has
    // nothing to compare.
    if (c.handler == 0) {
        EXPECT_EQ(word("fault_log", log_cfsr), 0u);
        return;
    }
    EXPECT_EQ(word("fault_log", log_cfsr), invpc) << "CFSR";
    EXPECT_EQ(word("fault_log", log_hfsr), c.handler == 3 ? forced : 0u) << "HFSR";
    EXPECT_EQ(word("fault_log", log_lr), c.lr) << "LR";
    // Comparing the two frame addresses shows that no second frame was pushed: a new one would put
    // the fault handler's frame at another address.
    EXPECT_EQ(word("fault_log", log_frame), word_at(machine, "bad_return_frame"))
        << "the frame IRQ 93 returned through, where it was";
    EXPECT_EQ(word("fault_log", log_iabr2) & 1u << (93 - 64), 0u) << "IRQ 93 no longer active";
}

// The LR column repeats the value the handler returned with: 0xFFFFFFF1 asks for handler mode,
// 0xFFFFFFF9 for thread mode on the main stack, and 0xFFFFFFFB is no valid value. Where SVCall is
// expected to be still active, the return went past it without ending it.
INSTANTIATE_TEST_SUITE_P(
    EachCheck, InvalidReturn,
    ::testing::Values(
        BadReturnCase{"no_exc_return_value", bad_value, true, 0, false, 6, 0xFFFFFFFB, 0},
        BadReturnCase{"no_exc_return_value_escalated", bad_value, false, 0, false, 3, 0xFFFFFFFB,
                      0},
        // The usage fault at IRQ 93's own priority: taken, IRQ 93 being no
        // longer active.
        BadReturnCase{"to_handler_alone", to_handler_alone, true, 0x80, false, 6, 0xFFFFFFF1, 0},
        BadReturnCase{"to_thread_nested", to_thread_nested, true, 0, false, 6, 0xFFFFFFF9, 0},
        // SVCall, still active, holds the usage fault back.
        BadReturnCase{"to_thread_nested_below_svcall", to_thread_nested, true, 0xC0, false, 3,
                      0xFFFFFFF9, 0},
        BadReturnCase{"to_thread_nested_nonbasethrdena", to_thread_nested, true, 0, true, 0, 0,
                      1u << 7},
        BadReturnCase{"not_active_after_vectclractive", not_active, true, 0, false, 6, 0xFFFFFFF9,
                      0},
        // After the frame is popped: its IPSR contradicts the mode, and the
        // frame goes back where it was.
        BadReturnCase{"to_thread_with_frame_ipsr", thread_ipsr, true, 0, false, 6, 0xFFFFFFF9, 0},
        BadReturnCase{"to_handler_with_frame_ipsr_zero", handler_ipsr_zero, true, 0, false, 6,
                      0xFFFFFFF1, 0},
        // Any other IPSR in handler mode passes, active or not: the code after
        // runs as exception 12.
        BadReturnCase{"to_handler_with_frame_ipsr_not_active", handler_ipsr_idle, true, 0, false, 0,
                      0, 1u << 7, 12},
        // DeActivate clears FAULTMASK before the usage fault is taken.
        BadReturnCase{"under_faultmask", under_faultmask, true, 0, false, 6, 0xFFFFFFFB, 0}),
    [](const auto& test) { return std::string(test.param.name); });

// Each return through 0xFFFFFFFB raises the usage fault again, so the guest would never get out.
// The machine ends the call with an error, and the test wants both the loop and the offending
// value named in its text.
TEST_F(ExceptionModel, AUsageFaultHandlerThatReturnsThroughTheBadValueIsAFaultLoop) {
    try {
        machine.call("bad_return", {bad_value, 1, 0, 0, 0});
        ADD_FAILURE() << "the call returned";
    } catch (const k60sim::Error& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find("fault loop"), std::string::npos) << message;
        EXPECT_NE(message.find("0xFFFFFFFB"), std::string::npos) << message;
    }
}

class ReturnWithoutThumb : public ExceptionModel, public ::testing::WithParamInterface<bool> {};

// The stacked XPSR has its Thumb bit cleared, so the return itself completes and the fault belongs
// to the code returned to. The stacked return address must therefore equal cleared_thumb_return.
TEST_P(ReturnWithoutThumb, IsAnInvstateFaultAtTheReturnAddress) {
    const bool enabled = GetParam();
    EXPECT_EQ(machine.call("return_without_thumb", {enabled ? 1u : 0u}), enabled ? 6u : 3u);
    EXPECT_EQ(word("fault_log", 1), invstate) << "CFSR";
    EXPECT_EQ(word("fault_log", 2), enabled ? 0u : forced) << "HFSR";
    EXPECT_EQ(word("fault_log", 4), word_at(machine, "cleared_thumb_return"))
        << "no instruction ran after the return";
}

INSTANTIATE_TEST_SUITE_P(UsageFault, ReturnWithoutThumb, ::testing::Bool(),
                         [](const auto& test) { return test.param ? "enabled" : "escalated"; });

// Who sets FAULTMASK, the interrupted thread or the handler, and whether it is still set after the
// return.
struct FaultmaskCase {
    const char* name;
    unsigned number;
    bool set_in_thread; // else the handler sets it
    bool kept;
};

class FaultmaskOnReturn : public ExceptionModel,
                          public ::testing::WithParamInterface<FaultmaskCase> {};

TEST_P(FaultmaskOnReturn, ClearsForAllButNmi) {
    const FaultmaskCase& c = GetParam();
    // The result holds two values: 2 in the bits from 8 up once the handler has run, and FAULTMASK
    // in the low byte. An NMI must give 0x201, the others 0x200.
    const std::uint32_t result =
        machine.call("faultmask_after", {c.number, c.set_in_thread ? 1u : 0u});
    EXPECT_EQ(result >> 8, 2u) << "the handler ran";
    EXPECT_EQ(result & 0xFF, c.kept ? 1u : 0u) << "FAULTMASK after the return";
}

// NMI is the one exception here that can also be taken while FAULTMASK is already set, which is
// why it alone has a row with the mask set in the thread.
INSTANTIATE_TEST_SUITE_P(IrqPendsvNmi, FaultmaskOnReturn,
                         ::testing::Values(FaultmaskCase{"irq_handler_sets_it", 40, false, false},
                                           FaultmaskCase{"pendsv_handler_sets_it", 14, false,
                                                         false},
                                           FaultmaskCase{"nmi_handler_sets_it", 2, false, true},
                                           FaultmaskCase{"nmi_inside_cpsid_f", 2, true, true}),
                         [](const auto& test) { return std::string(test.param.name); });

class WfeAfterException : public ExceptionModel, public ::testing::WithParamInterface<unsigned> {};

// An exception return sets the event register, and the next WFE consumes that event instead of
// sleeping. This must hold for an interrupt, SVCall and PendSV alike.
TEST_P(WfeAfterException, FallsThroughOnTheReturnsEvent) {
    EXPECT_EQ(machine.call("wfe_after_exception", {GetParam()}), 2u)
        << "taken once, and the WFE after it did not sleep";
}

INSTANTIATE_TEST_SUITE_P(IrqSvcallPendsv, WfeAfterException, ::testing::Values(40u, 11u, 14u));

// A pending interrupt ends WFI even when PRIMASK keeps it from being taken. SysTick's entries come
// after 0xAAAA and before 0xBBBB, so waking and taking are two separate steps.
TEST_F(ExceptionModel, WfiWakesUnderPrimaskAndTheHandlerRunsAtCpsie) {
    machine.call("idle_with_primask");
    EXPECT_EQ(log(), (std::vector<std::uint32_t>{0xAAAA, 15 | 15 << 16, 15 | exit_mark, 0xBBBB}));
}

class WfeWhileALinePends : public ExceptionModel, public ::testing::WithParamInterface<bool> {};

// With SEVONPEND the pending line is an event and the WFE wakes before any tick. Without it the
// line wakes nothing and the core sleeps on until the first SysTick, so one tick is counted.
TEST_P(WfeWhileALinePends, WakesOnlyWithSevonpend) {
    const bool sevonpend = GetParam();
    // Line 5, never enabled, pends 200 us into the call (the function sleeps
    // by then); SysTick's first tick comes milliseconds later.
    machine.raise_interrupt(5, machine.now() + microseconds(200));
    EXPECT_EQ(machine.call("wfe_while_line_pends", {sevonpend ? 1u : 0u}), sevonpend ? 0u : 1u)
        << "ticks before the WFE woke";
    EXPECT_EQ(machine.read_word(0xE000E200), 1u << 5) << "ISPR0: pending, not taken";
}

INSTANTIATE_TEST_SUITE_P(Sevonpend, WfeWhileALinePends, ::testing::Bool(),
                         [](const auto& test) { return test.param ? "set" : "clear"; });

// The masks number is 0 for BASEPRI, 1 for PRIMASK, 2 for FAULTMASK and 3 for the last two
// together.
struct FaultMasksCase {
    const char* name;
    unsigned masks;
    unsigned handler; // 0: a lockup
};

class FaultUnderMasks : public ExceptionModel,
                        public ::testing::WithParamInterface<FaultMasksCase> {};

TEST_P(FaultUnderMasks, GoesWhereTheExecutionPriorityLetsIt) {
    const FaultMasksCase& c = GetParam();
    // In a lockup no handler can run and the call cannot return, so the machine reports an error.
    // Its text is checked, since another kind of error would not prove a lockup.
    if (c.handler == 0) {
        try {
            machine.call("fault_under_masks", {c.masks});
            ADD_FAILURE() << "the fault was taken";
        } catch (const k60sim::Error& error) {
            EXPECT_NE(std::string(error.what()).find("lockup"), std::string::npos) << error.what();
        }
        return;
    }
    EXPECT_EQ(machine.call("fault_under_masks", {c.masks}), c.handler);
    // FORCED appears only when the usage fault was escalated; under BASEPRI it reaches its own
    // handler and HFSR stays 0.
    EXPECT_EQ(word("fault_log", 2), c.handler == 3 ? forced : 0u) << "HFSR";
}

// The usage fault at priority 0: above BASEPRI 0x40; not above PRIMASK's 0, so
// the hard fault; FAULTMASK's -1 holds back even that, with PRIMASK set or not.
INSTANTIATE_TEST_SUITE_P(Masks, FaultUnderMasks,
                         ::testing::Values(FaultMasksCase{"basepri", 0, 6},
                                           FaultMasksCase{"primask", 1, 3},
                                           FaultMasksCase{"faultmask", 2, 0},
                                           FaultMasksCase{"primask_and_faultmask", 3, 0}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(ExceptionModel, ReservedPriorityBytesReadZeroAndIgnoreWrites) {
    machine.call("shpr_all_ones");
    // Bytes for 7-10 and 13 stay 0; the others keep their 4 implemented bits.
    EXPECT_EQ(word("shpr_results", 0), 0x00F0F0F0u) << "SHPR1: 4-6, 7";
    EXPECT_EQ(word("shpr_results", 1), 0xF0000000u) << "SHPR2: 8-10, 11";
    // The lowest byte belongs to the lowest exception number. Read from the right, 0xF0F000F0 is
    // 0xF0 for 12, 0 for the reserved 13, and 0xF0 for 14 and 15.
    EXPECT_EQ(word("shpr_results", 2), 0xF0F000F0u) << "SHPR3: 12, 13, 14-15";
}

// An exception whose register stacking fails, with the priorities that decide whether it or the
// fault from the stacking runs first.
struct StackingCase {
    const char* name;
    unsigned original, original_priority;
    bool enabled;
    unsigned bus_priority, basepri;
    unsigned handler; // the fault handler's IPSR
    std::uint32_t hfsr;
    bool original_first; // its handler ran before the fault's
};

class StackingFault : public ExceptionModel, public ::testing::WithParamInterface<StackingCase> {};

// The derived fault (the bus fault, or the hard fault where the bus fault
// cannot preempt) and the exception being entered: the higher goes first, on
// the broken frame, the other stays pending and follows.
TEST_P(StackingFault, IsADerivedExceptionTakenByPriorityWithTheOtherPending) {
    // The call returns the IPSR of the fault's handler, also in the rows where the original
    // exception's handler runs before it.
    const StackingCase& c = GetParam();
    EXPECT_EQ(machine.call("stacking_fault", {c.original, c.original_priority, c.enabled ? 1u : 0u,
                                              c.bus_priority, c.basepri}),
              c.handler);
    // Compared as a whole and not masked, so a BFARVALID bit set alongside STKERR would fail the
    // test.
    EXPECT_EQ(word("fault_log", log_cfsr), stkerr) << "CFSR: STKERR, BFAR not valid";
    EXPECT_EQ(word("fault_log", log_hfsr), c.hfsr) << "HFSR";
    // The original's handler logs an entry and an exit, so the fault handler finds 2 entries if it
    // came second and 0 if it came first.
    EXPECT_EQ(word("fault_log", log_entries_before), c.original_first ? 2u : 0u)
        << "the original's handler had run";
    if (c.original_first) {
        // Both bits are selected but just the pending one may be set, which rules out the bus
        // fault having been entered and then preempted.
        EXPECT_EQ(word_at(machine, "shcsr_at_repair") & (busfaultpended | busfaultact),
                  busfaultpended)
            << "in the original's handler: the bus fault pending, not active underneath";
    }
    // Exception 40 is external interrupt 24, since 16 + 24 = 40; NMI is 2 and SVCall 11.
    const unsigned number = c.original == original_irq ? 40 : c.original == original_nmi ? 2 : 11;
    // Checked in each row, since the original must neither be lost behind the fault nor run a
    // second time after it.
    EXPECT_EQ(log(), (std::vector<std::uint32_t>{number | number << 16, number | exit_mark}))
        << "the original exception taken once";
    if (c.original == original_svc) {
        EXPECT_EQ(word("fault_log", log_shcsr) & svcallpended, svcallpended)
            << "the SVC pending while the fault ran";
        EXPECT_EQ(word_at(machine, "svc_immediate"), 3u) << "from the SVC that was held back";
    }
}

// A bus fault at 0x00 goes before an interrupt at 0x20, but one at 0x40 waits for an interrupt at
// 0x00. At 0x80 under BASEPRI 0x40 the bus fault cannot preempt, so it becomes a forced hard
// fault, as it does when disabled. NMI goes before the bus fault at any setting.
INSTANTIATE_TEST_SUITE_P(
    ByPriority, StackingFault,
    ::testing::Values(
        StackingCase{"bus_fault_first", original_irq, 0x20, true, 0x00, 0, 5, 0, false},
        StackingCase{"bus_fault_disabled", original_irq, 0x20, false, 0x00, 0, 3, forced, false},
        StackingCase{"bus_fault_below_basepri", original_irq, 0x20, true, 0x80, 0x40, 3, forced,
                     false},
        StackingCase{"interrupt_first", original_irq, 0x00, true, 0x40, 0, 5, 0, true},
        StackingCase{"nmi_first", original_nmi, 0, true, 0x00, 0, 5, 0, true},
        StackingCase{"svc_pending_behind_the_bus_fault", original_svc, 0x40, true, 0x00, 0, 5, 0,
                     false}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(ExceptionModel, SystickCountflagAndCvrWrites) {
    // Short period, long wait: it wrapped.
    machine.call("systick_flags", {100, 200});
    // COUNTFLAG is bit 16, CLKSOURCE bit 2 and ENABLE bit 0. Reading the register clears
    // COUNTFLAG, so the second read on the next line gives 0x00000005.
    EXPECT_EQ(word("systick_results", 0), 0x00010005u) << "COUNTFLAG, CLKSOURCE, ENABLE";
    EXPECT_EQ(word("systick_results", 1), 0x00000005u) << "the read cleared COUNTFLAG";
    EXPECT_EQ(word("systick_results", 3), 0x00000005u) << "a CVR write clears COUNTFLAG";
    // Long period: no wrap, and the counter counts down between two reads.
    machine.call("systick_flags", {0xFFFFFF, 50});
    EXPECT_EQ(word("systick_results", 0), 0x00000005u);
    EXPECT_EQ(word("systick_results", 2), 1u)
        << "two reads one instruction apart: one core cycle between them";
}

// The counter also spends a cycle at 0, so reload 999 ticks every 1000 cycles. With a 20 MHz core,
// 3 ms would be 60000 cycles: 60 ticks for reload 999 and 12 for 4999.
TEST_F(ExceptionModel, SystickPeriodIsReloadPlusOneCoreCycles) {
    const std::uint64_t hz = machine.clocks().core_hz;
    for (const std::uint32_t reload : {999u, 4999u}) {
        machine.call("start_systick", {reload});
        const k60sim::Picoseconds start = machine.now();
        const k60sim::Picoseconds duration = milliseconds(3);
        machine.run_for(duration);
        // Times are in picoseconds, so the elapsed time times the frequency is divided by 1e12.
        // The time really passed is used, because a run may end slightly off the requested
        // duration.
        const double cycles =
            static_cast<double>(machine.now() - start) * static_cast<double>(hz) / 1e12;
        const auto expected = static_cast<std::uint32_t>(cycles / (reload + 1));
        // One tick of tolerance is needed because the start and the end of the window need not
        // line up with the counter's period.
        EXPECT_NEAR(word_at(machine, "ticks"), expected, 1) << "reload " << reload;
    }
}

// Runs the image from reset in one of its scenarios. Unlike ExceptionModel it does not run the
// image in SetUp, so each test has to call start() before it runs the machine or reads a symbol.
class Scenario : public ::testing::Test {
  protected:
    // The symbol can only be found once the image is loaded, and the value must be in place before
    // the first instruction runs.
    void start(std::uint32_t scenario) {
        machine.load(test_image("exception_model.elf"));
        set_word(machine, "scenario", scenario);
    }
    std::uint32_t word(const std::string& name, unsigned index = 0) {
        return machine.read_word(address_of(machine, name) + 4 * index);
    }
    Machine machine;
};

TEST_F(Scenario, PendsvSwitchesTwoThreadsOnTheProcessStack) {
    start(1);
    EXPECT_EQ(machine.run_for(milliseconds(5)).reason, StopReason::time_limit);
    const std::uint32_t ticks = word("ticks");
    EXPECT_GT(ticks, 50u);
    // The run may stop between a tick and the switch it asks for, so the two counts may differ by
    // one.
    EXPECT_NEAR(word("switches"), ticks, 1) << "one switch per tick";
    EXPECT_GT(word("thread_runs", 0), 100u);
    EXPECT_GT(word("thread_runs", 1), 100u);
    // CONTROL is 2 when SPSEL is set and nPRIV is clear.
    EXPECT_EQ(word("thread_control", 0), 2u) << "thread 0 on the process stack, privileged";
    EXPECT_EQ(word("thread_control", 1), 2u);
    const std::uint32_t stacks = address_of(machine, "thread_stacks");
    const std::uint32_t psp = machine.core_register(CoreRegister::psp);
    EXPECT_GE(psp, stacks);
    // The upper limit is included because a stack grows down from its end: an empty second stack
    // has its pointer just past the two areas of 512 bytes.
    EXPECT_LE(psp, stacks + 2 * 512);
    EXPECT_EQ(machine.core_register(CoreRegister::msp), 0x20010000u)
        << "the handlers' frames come and go on the main stack";
}

// Time passes during sleep without instructions being run. With a 20 MHz core the tick of 10000
// cycles comes every 0.5 ms, so 20 ms would give 40 wakeups and a limit of 100 * 41 = 4100
// instructions, against 400000 cycles passed.
TEST_F(Scenario, WfiSleepsUntilTheNextTickWithTimeJumped) {
    start(2);
    const k60sim::Picoseconds duration = milliseconds(20);
    EXPECT_EQ(machine.run_for(duration).reason, StopReason::time_limit);
    const std::uint32_t wakeups = word("wakeups");
    const double period_s = 10000.0 / static_cast<double>(machine.clocks().core_hz);
    EXPECT_NEAR(wakeups, 0.020 / period_s, 1.5);
    EXPECT_LT(machine.instructions(), 100u * (wakeups + 1))
        << "no instruction runs while the core sleeps";
    // SysTick will still wake the core, so the machine must run on to its time limit and not
    // report idle.
    EXPECT_EQ(machine.run_until_idle(milliseconds(5)).reason, StopReason::time_limit)
        << "a core asleep until a timer is not idle";
}

TEST_F(Scenario, WfiWithNothingToWakeItIsIdle) {
    start(3);
    EXPECT_EQ(machine.run_until_idle().reason, StopReason::idle);
    // WFI is a 2-byte instruction, so its address is the label after it minus 2. Bit 0 is masked
    // out before comparing.
    EXPECT_EQ(machine.core_register(CoreRegister::pc) & ~1u, address_of(machine, "after_wfi") - 2)
        << "asleep at the WFI";
    // Idle has to be reported as soon as nothing is left to wait for, without simulated time
    // running on.
    EXPECT_LT(machine.now(), microseconds(100));
}

// The line goes high 10 us after the core is idle and low 30 us later. While it is high each
// return from the handler finds the interrupt pending again; once it is low the machine gets back
// to idle.
TEST_F(Scenario, AnInterruptLineWakesWfiAndItsLevelPendsItAgain) {
    start(3);
    ASSERT_EQ(machine.run_until_idle().reason, StopReason::idle);
    // Line 20, enabled by a preset of ISER0 (bit 20), high for 30 us.
    machine.preset_register(0xE000E100, 4, 1u << 20);
    machine.raise_interrupt(20, machine.now() + microseconds(10), microseconds(30));
    EXPECT_EQ(machine.run_until_idle().reason, StopReason::idle);
    const std::uint32_t entries = word("log_count");
    // Each run of the handler logs two entries, so more than 4 means it was taken at least three
    // times.
    EXPECT_GT(entries, 4u) << "taken again and again while the level stays high";
    EXPECT_EQ(word("log_entries", 0), 36u | 36u << 16);
    EXPECT_GE(machine.now(), microseconds(40));
}

// A disabled line must not end the WFI, so the machine is idle both before and after the line is
// raised.
TEST_F(Scenario, AnUnenabledLineOnlyPends) {
    start(3);
    ASSERT_EQ(machine.run_until_idle().reason, StopReason::idle);
    machine.raise_interrupt(5, machine.now() + microseconds(10));
    EXPECT_EQ(machine.run_until_idle().reason, StopReason::idle);
    EXPECT_EQ(word("log_count"), 0u);
    EXPECT_EQ(machine.read_word(0xE000E200), 1u << 5) << "ISPR0: pending, not taken";
    // The mask keeps bits 12 to 22 of ICSR: ISRPENDING is bit 22, and VECTPENDING below it must
    // read 0.
    EXPECT_EQ(machine.read_word(0xE000ED04) & 0x007FF000, 1u << 22)
        << "ISRPENDING; VECTPENDING 0: no enabled exception is pending";
    // Lines are numbered from 0 to 94, so 95 is the first one the machine has to refuse.
    EXPECT_THROW(machine.raise_interrupt(95, 0), k60sim::Error);
}

// The two run_until_idle calls end at different places: the first with the core asleep at the
// second WFE, the other after the pending line has woken it. The PC tells the two apart.
TEST_F(Scenario, WfeTakesTheEventOfSevAndSleepsUntilSevonpend) {
    start(4);
    EXPECT_EQ(machine.run_until_idle().reason, StopReason::idle);
    EXPECT_EQ(machine.core_register(CoreRegister::pc), address_of(machine, "second_wfe"))
        << "the first WFE consumed SEV's event; the second sleeps with nothing to wake it";
    // A line the NVIC does not enable: only pending, but with SEVONPEND an event.
    machine.raise_interrupt(7, machine.now() + microseconds(10));
    EXPECT_EQ(machine.run_until_idle().reason, StopReason::idle);
    EXPECT_EQ(machine.core_register(CoreRegister::pc), address_of(machine, "after_second_wfe"));
    EXPECT_EQ(word("log_count"), 0u) << "woken, not interrupted";
    EXPECT_GE(machine.now(), microseconds(10));
}

// The first 2 ms let the thread set SLEEPONEXIT and fall into the pattern of handler and sleep;
// the counts taken then are the base for the 5 ms that follow.
TEST_F(Scenario, SleeponexitSleepsBetweenHandlersInsteadOfReturningToTheThread) {
    start(5);
    EXPECT_EQ(machine.run_for(milliseconds(2)).reason, StopReason::time_limit);
    const std::uint32_t loops = word("thread_loops");
    const std::uint64_t instructions = machine.instructions();
    // Two log entries, entry and exit, make one handler run, so half the count is the number of
    // ticks.
    const std::uint32_t ticks_before = word("log_count") / 2;
    EXPECT_EQ(machine.run_for(milliseconds(5)).reason, StopReason::time_limit);
    EXPECT_GT(word("log_count") / 2, ticks_before + 5) << "the ticks go on";
    EXPECT_EQ(word("thread_loops"), loops) << "the thread never runs again";
    // Allows fewer than 60 instructions for each tick counted in the second run. Had the thread
    // been resumed between ticks, its loop would run far past that.
    EXPECT_LT(machine.instructions() - instructions, 60u * (word("log_count") / 2 - ticks_before))
        << "only the handlers run";
}

} // namespace
} // namespace sim_core_test
