// k60sim_bench [--boot-image ELF] [--compute-image ELF] [--interrupts-image ELF]
// [--rtos-image ELF] [--repeat N]: the
// simulator's speed, each figure a ratio measured side by side in one run and
// printed beside its goal (docs/performance.md):
//  - one boot of the delivered image in process, poll skip-ahead on against
//    off, with everything observable compared between the two;
//  - compute-bound guest code (bench_compute) in k60sim against a bare Unicorn
//    engine with no hooks running the same code on the same memory;
//  - the peer comparison: the same workloads as whole processes of k60sim and
//    of QEMU's mps2-an386 (with and without -icount shift=0), and in a bare
//    Unicorn engine;
//  - Unicorn 2.0.1's store path from the outside: a store loop and a load
//    loop in a bare engine, SRAM mapped each way the engine offers;
//  - the interrupt-driven image (a 1 kHz SysTick, a UART3 echo fed with input)
//    for one simulated second: simulated time against wall time;
//  - the RTOS-shaped image (tasks, semaphores from interrupts and tasks, an
//    idle task, compute tasks) for several simulated seconds: simulated time
//    against wall time, instructions per second while it computes, its work
//    counted and its results against a run with the fast paths off;
//  - the memory a busy image's histories take over one simulated second, the
//    whole run kept against the default bound;
//  - the CPU an interactive session (--console pty) costs while it waits for
//    typing, on a core that idles, one that sleeps and one that busy-polls.
#include "attached_cpu.hpp"
#include "boot_speed.hpp"
#include "compute_speed.hpp"
#include "history_memory.hpp"
#include "interrupt_speed.hpp"
#include "peer_speed.hpp"
#include "rtos_speed.hpp"
#include "store_path.hpp"

#include "k60sim/machine.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

using namespace k60sim::bench;

// Each field starts at its default, so a run with no arguments measures the images whose paths the
// K60SIM_ macros give at compile time. parse overwrites only the fields whose options appear, and
// an option given twice keeps its last value.
struct Options {
    std::string boot_image = K60SIM_BENCH_IMAGE;
    std::string compute_image = K60SIM_COMPUTE_IMAGE;
    std::string interrupts_image = K60SIM_INTERRUPTS_IMAGE;
    std::string rtos_image = K60SIM_RTOS_IMAGE;
    unsigned repeat = 10;
    bool help = false;
};

// main prints this to stdout for --help. The default of 10 quoted for --repeat is written by hand,
// so it has to change together with Options::repeat.
constexpr const char* usage =
    "usage: k60sim_bench [--boot-image ELF] [--compute-image ELF] [--interrupts-image ELF]\n"
    "                    [--rtos-image ELF] [--repeat N]\n"
    "\n"
    "Measures the simulator's speed and prints each figure beside its goal (a Markdown\n"
    "table, docs/performance.md). Exit status 0 when the results compared side by side\n"
    "agree, 1 when one differs, 2 for bad usage or a failed measurement.\n"
    "\n"
    "  --boot-image ELF        the image booted in process (default: the delivered one)\n"
    "  --compute-image ELF     the compute-bound image\n"
    "  --interrupts-image ELF  the interrupt-driven image\n"
    "  --rtos-image ELF        the RTOS-shaped image (tasks, semaphores, compute)\n"
    "  --repeat N              repetitions of each timing, the best counted (default 10)\n"
    "  -h, --help              this text\n";

// Walks argv once from index 1, reading an option's name and, except for help, the argument after
// it as its value. Bad input is thrown as std::invalid_argument, which main's handler turns into a
// message on stderr and exit status 2.
Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view name = argv[i];
        if (name == "--help" || name == "-h") {
            // Parsing goes on after help is seen, so "--help --bogus" still ends in the
            // unknown-option error and not in the usage text.
            options.help = true;
            continue;
        }
        // Names are checked before the value is looked for, so an unknown last argument is
        // reported as unknown and not as lacking a value. A new option has to be added both here
        // and in the chain below, whose final else takes whatever is left to be --repeat.
        if (name != "--boot-image" && name != "--compute-image" && name != "--interrupts-image" &&
            name != "--rtos-image" && name != "--repeat") {
            throw std::invalid_argument("unknown option " + std::string(name) +
                                        " (see k60sim_bench --help)");
        }
        // Must come before argv[++i], which would otherwise hand the null pointer at argv[argc] to
        // std::string when the option is the last argument.
        if (i + 1 >= argc) {
            throw std::invalid_argument(std::string(name) + " needs a value");
        }
        // Advancing i here consumes the value, so the loop doesn't read it as an option. Whatever
        // follows is taken as it stands: "--boot-image --repeat" makes "--repeat" the image path.
        const std::string value = argv[++i];
        if (name == "--boot-image") {
            options.boot_image = value;
        } else if (name == "--compute-image") {
            options.compute_image = value;
        } else if (name == "--interrupts-image") {
            options.interrupts_image = value;
        } else if (name == "--rtos-image") {
            options.rtos_image = value;
        } else {
            // from_chars writes straight into options.repeat, takes no leading space or plus sign,
            // and for an unsigned target no minus sign either. It leaves the target unchanged when
            // it fails.
            const auto [end, error] =
                std::from_chars(value.data(), value.data() + value.size(), options.repeat);
            // All three tests are needed: error catches "", "abc", "-1" and values too large for
            // unsigned; end catches trailing text, as in "10x", where 10 parses and "x" is left
            // over; the last rejects "0", which would ask for no repetitions.
            if (error != std::errc{} || end != value.data() + value.size() || options.repeat == 0) {
                throw std::invalid_argument("--repeat must be a positive number, not '" + value +
                                            "'");
            }
        }
    }
    return options;
}

// Prints one line of the Markdown table. The widths are minimums: shorter cells are padded so the
// columns line up, and longer ones push the line wider without being cut. A '|' inside a cell
// would start a new column.
void row(const std::string& figure, const std::string& measured, const std::string& goal,
         const std::string& verdict) {
    std::printf("| %-60s | %-80s | %-21s | %-7s |\n", figure.c_str(), measured.c_str(),
                goal.c_str(), verdict.c_str());
}

// Formats through snprintf into a local buffer and returns a std::string copy of it. The result
// holds at most 199 characters; anything beyond is dropped. The values pass through C varargs, so
// each must match its conversion exactly: callers cast 64-bit counts to unsigned long long for
// %llu, and a std::string can't be passed.
std::string text(const char* format, auto... values) {
    char buffer[200];
    std::snprintf(buffer, sizeof buffer, format, values...);
    return buffer;
}

// The RTOS-shaped image's rows; false if its results are wrong or differ with
// the fast paths off.
bool rtos_rows(const std::string& image) {
    // The 10 simulated seconds are the run that the speed figures come from; the 1 second below is
    // the length of the comparison with the fast paths off, and appears in that row's label.
    constexpr double seconds = 10;
    constexpr double check_seconds = 1;
    const RtosSpeed speed = measure_rtos(image, k60sim::milliseconds(1000 * seconds),
                                         k60sim::milliseconds(1000 * check_seconds));
    const RtosCounters& c = speed.counters;
    row("RTOS: ticks, context switches, interrupts",
        text("%u ticks, %u switches; interrupts: %u UART3, %u PIT; %u WFI wake-ups",
             c["rtos_ticks"], c["rtos_switches"], c["rtos_uart_interrupts"],
             c["rtos_pit_interrupts"], c["rtos_idle_wakeups"]),
        "", "");
    row("RTOS: semaphores, jobs, input",
        text("%u gives, %u takes (%u blocked); jobs %u CRC + %u sort; %u bytes, %u lines",
             c["rtos_sem_gives"], c["rtos_sem_takes"], c["rtos_sem_blocks"], c["rtos_crc_jobs"],
             c["rtos_sort_jobs"], c["rtos_rx_bytes"], c["rtos_lines"]),
        "", "");
    // An empty not_working means that the checks passed; otherwise the string itself is shown in
    // the measured column as the reason.
    row("RTOS: results right (self-checks, counts, input CRC)",
        speed.not_working.empty() ? "yes" : speed.not_working, "all",
        speed.not_working.empty() ? "met" : "MISSED");
    row(text("RTOS: same results, fast paths on and off (%.0f s)", check_seconds),
        speed.difference.empty() ? "counters, checksums, time, count" : speed.difference,
        "identical", speed.difference.empty() ? "met" : "MISSED");
    // Leaves before the speed rows, since a rate from an image that computed wrong results would
    // mean nothing. The caller sees false and the exit status becomes 1.
    if (!speed.not_working.empty()) {
        return false;
    }
    // Millions of guest instructions per second of wall time, not of simulated time: 5,000 million
    // instructions in 10 s of wall time give 500.
    const auto rate = [](const RtosStretch& stretch) {
        return static_cast<double>(stretch.instructions) / stretch.wall_seconds / 1e6;
    };
    // Above 1 the simulator runs faster than the chip would: 10 simulated seconds in 2 s of wall
    // time give 5, which just meets the goal.
    const double ratio = speed.whole.simulated_seconds / speed.whole.wall_seconds;
    row("RTOS: simulated / wall time",
        text("%.1f s / %.3f s = %.1fx (reset clocks, 20.97 MHz)", speed.whole.simulated_seconds,
             speed.whole.wall_seconds, ratio),
        "at least 5x", ratio >= 5 ? "met" : "missed");
    row("RTOS: instructions per second, whole run",
        text("%.0f M (%.0f M instructions)", rate(speed.whole),
             static_cast<double>(speed.whole.instructions) / 1e6),
        "", "");
    // Uses only the stretch spent in the compute phases, so time the guest spends idle neither
    // raises nor lowers this figure. The 500 M goal applies here and not to the whole-run rate
    // above, which has no goal.
    const double computing = rate(speed.computing);
    row("RTOS: instructions per second while computing",
        text("%.0f M (the compute phases: %.2f s simulated, %.0f M instr., %.1fx)", computing,
             speed.computing.simulated_seconds,
             static_cast<double>(speed.computing.instructions) / 1e6,
             speed.computing.simulated_seconds / speed.computing.wall_seconds),
        "at least 500 M", computing >= 500 ? "met" : "missed");
    // Only the comparison of results decides the return value. The speed goals above print
    // "missed" in lower case and leave it alone, so a slow host doesn't fail the run.
    return speed.difference.empty();
}

// The peer comparison's rows; false if a peer computed another checksum.
bool peer_rows(unsigned repeats) {
    // find_qemu gives an empty path when QEMU isn't there. That costs one note row and the QEMU
    // figures; the k60sim and bare engine figures are still measured.
    const PeerImages images{K60SIM_TOOL, K60SIM_PEER_K60_IMAGE, K60SIM_PEER_AN386_IMAGE,
                            find_qemu()};
    if (images.qemu.empty()) {
        row("Peers: QEMU", "qemu-system-arm is not installed (scripts/setup installs it)", "", "-");
    }
    struct PeerWorkload {
        const char* name;
        const char* label;
        std::uint32_t passes;
        bool store_heavy;
    };
    // Collects the checksum verdicts of all the workloads. A mismatch in one doesn't stop the
    // loop, so the table still shows the rows of the others.
    bool same = true;
    for (const PeerWorkload& workload :
         {PeerWorkload{"crc-bitwise", "Bitwise CRC-32 over RAM", 4000, false},
          PeerWorkload{"xorshift", "Xorshift in registers", 35000, false},
          PeerWorkload{"crc-table-store", "Table CRC, a store per byte", 4000, true}}) {
        const PeerSpeed peer = measure_peer(images, workload.name, workload.passes, repeats);
        const std::string label = workload.label;
        // One instruction count serves every peer, so the rates differ only through their wall
        // times, and a ratio of two times is the inverse of the ratio of their rates.
        const auto rate = [&peer](double seconds) {
            return static_cast<double>(peer.instructions) / seconds / 1e6;
        };
        same = same && peer.same_checksum;
        row(label + ": same checksum in every peer", peer.same_checksum ? peer.checksum : "no",
            "identical", peer.same_checksum ? "met" : "MISSED");
        std::string rates =
            text("k60sim %.0f M, bare %.0f M", rate(peer.k60sim_seconds), rate(peer.bare_seconds));
        // This one test guards both optionals, here and in the ratio rows below, so
        // qemu_icount_seconds has to be set whenever qemu_seconds is.
        if (peer.qemu_seconds) {
            rates += text(", QEMU -icount %.0f M, QEMU %.0f M", rate(*peer.qemu_icount_seconds),
                          rate(*peer.qemu_seconds));
        }
        row(label + ": instructions per second",
            rates + text(" (%.0f M instr.)", static_cast<double>(peer.instructions) / 1e6), "", "");
        // The store-heavy workload is judged against the bare engine, where 1.1 allows k60sim 10 %
        // more wall time: 1.05 s against 1.00 s is met, 1.20 s is missed. Its QEMU ratios below
        // are printed with no goal and no verdict.
        if (workload.store_heavy) {
            const double ratio = peer.k60sim_seconds / peer.bare_seconds;
            row(label + ": k60sim / bare Unicorn wall time", text("%.2f", ratio), "at most 1.1",
                ratio <= 1.1 ? "met" : "missed");
        }
        if (peer.qemu_seconds) {
            // Wall time over wall time, so below 1 means k60sim was faster: 0.8 s against 1.0 s
            // gives 0.80 and meets "at most 1".
            const double icount_ratio = peer.k60sim_seconds / *peer.qemu_icount_seconds;
            const double plain_ratio = peer.k60sim_seconds / *peer.qemu_seconds;
            row(label + ": k60sim / QEMU -icount wall time",
                text("%.2f (%.3f s / %.3f s; QEMU starts in %.3f s)", icount_ratio,
                     peer.k60sim_seconds, *peer.qemu_icount_seconds, peer.qemu_startup_seconds),
                workload.store_heavy ? "" : "at most 1",
                workload.store_heavy ? "" : (icount_ratio <= 1 ? "met" : "missed"));
            row(label + ": k60sim / QEMU wall time", text("%.2f", plain_ratio),
                workload.store_heavy ? "" : "at most 1 (next mark)",
                workload.store_heavy ? "" : (plain_ratio <= 1 ? "met" : "missed"));
        }
    }
    return same;
}

} // namespace

// Runs the measurements one after another, printing rows as results arrive, and gathers in
// same_results whether the results compared side by side agree. That flag alone chooses between
// exit status 0 and 1; an exception gives 2.
int main(int argc, char** argv) {
    try {
        const Options options = parse(argc, argv);
        // Tested before the header rows, so --help prints the usage text alone and starts no
        // measurement.
        if (options.help) {
            std::fputs(usage, stdout);
            return 0;
        }
        // Markdown needs the heading and then the line of dashes directly before the data rows, so
        // nothing else may be printed to stdout between these two calls or ahead of the first
        // figure.
        row("Figure", "Measured", "Goal", "Verdict");
        row("---", "---", "---", "---");

        const BootSpeed boot = measure_boot(options.boot_image, options.repeat);
        // Simulated time is held in picoseconds, and 1e9 of them make a millisecond: 5,000,000,000
        // ps prints as 5.000 ms. The skipped instructions are part of the total, so the share
        // can't pass 100 %.
        row("Boot: instructions, simulated time",
            text("%llu instructions (%.1f %% skipped in polls), %.3f ms",
                 static_cast<unsigned long long>(boot.instructions),
                 100.0 * static_cast<double>(boot.skipped) / static_cast<double>(boot.instructions),
                 static_cast<double>(boot.simulated_ps) / 1e9),
            "", "");
        row("Boot: same results, skipping on and off",
            boot.difference.empty() ? "console, characters, accesses, times, count"
                                    : boot.difference,
            "identical", boot.difference.empty() ? "met" : "MISSED");
        // Small is good here: 2 ms with skipping against 30 ms without gives 0.067, printed as its
        // inverse, 1/15.0, and within the goal of 0.1.
        const double boot_ratio = boot.skipping_seconds / boot.running_seconds;
        row("Boot wall time: skipping / every pass run",
            text("%.2f ms / %.2f ms = 1/%.1f (best of %u)", boot.skipping_seconds * 1e3,
                 boot.running_seconds * 1e3, 1.0 / boot_ratio, options.repeat),
            "at most 1/10", boot_ratio <= 0.1 ? "met" : "missed");

        // The compute and peer timings take a third of the repetitions but never fewer than three:
        // the default 10 gives 3, 30 gives 10, and --repeat 1 still gives 3.
        const unsigned compute_repeats = std::max(3u, options.repeat / 3);
        struct Workload {
            const char* function;
            const char* label;
            std::uint32_t passes;
        };
        // Starts from the boot comparison and can only turn from true to false afterwards, as each
        // later step combines its own verdict with the value so far.
        bool same_results = boot.difference.empty();
        for (const Workload& workload :
             {Workload{"bench_compute", "Compute over RAM", 400},
              Workload{"bench_compute_registers", "Compute in registers", 2000}}) {
            const ComputeSpeed compute = measure_compute(options.compute_image, workload.function,
                                                         workload.passes, compute_repeats);
            const std::string label = workload.label;
            const double k60sim_rate =
                static_cast<double>(compute.instructions) / compute.k60sim_seconds;
            const double bare_rate =
                static_cast<double>(compute.instructions) / compute.bare_seconds;
            same_results = same_results && compute.same_result;
            row(label + ": same checksum in both", compute.same_result ? "yes" : "no", "identical",
                compute.same_result ? "met" : "MISSED");
            row(label + ": instructions per second",
                text("k60sim %.0f M, bare Unicorn %.0f M (%llu instructions)", k60sim_rate / 1e6,
                     bare_rate / 1e6, static_cast<unsigned long long>(compute.instructions)),
                "", "");
            // Both rates share one instruction count, so this is the bare engine's time over
            // k60sim's: 1 s bare against 3 s in k60sim gives 0.333, printed as 1/3.0, which meets
            // 1/4.
            row(label + ": k60sim / bare Unicorn",
                text("%.3f (1/%.1f)", k60sim_rate / bare_rate, bare_rate / k60sim_rate),
                "at least 1/4", k60sim_rate / bare_rate >= 0.25 ? "met" : "missed");
        }

        // The call stands on the left of && on purpose. With same_results first, an earlier
        // mismatch would short-circuit the expression and the peer rows would be neither measured
        // nor printed.
        same_results = peer_rows(compute_repeats) && same_results;

        for (const StorePathRate& rate : measure_store_path()) {
            row("Bare engine, SRAM by " + rate.mapping,
                text("store loop %.1f M passes/s, load loop %.1f M", rate.store_passes_per_s / 1e6,
                     rate.load_passes_per_s / 1e6),
                "", "");
        }

        const InterruptSpeed interrupts = measure_interrupts(options.interrupts_image);
        // An image that didn't work gives no trustworthy ratio, so its reason is printed in place
        // of the figures, with "-" as the verdict.
        if (interrupts.not_working.empty()) {
            const double ratio = interrupts.simulated_seconds / interrupts.wall_seconds;
            row("Interrupts: SysTick ticks, bytes echoed",
                text("%u ticks, %u of %u bytes", interrupts.ticks, interrupts.echoed,
                     interrupts.sent),
                "", "");
            row("Interrupts: simulated / wall time",
                text("%.3f s / %.4f s = %.0fx", interrupts.simulated_seconds,
                     interrupts.wall_seconds, ratio),
                "at least 20x", ratio >= 20 ? "met" : "missed");
        } else {
            row("Interrupts: simulated / wall time", "not measurable: " + interrupts.not_working,
                "at least 20x", "-");
        }

        // As with peer_rows, the call comes first so that an earlier mismatch doesn't skip the
        // RTOS measurement.
        same_results = rtos_rows(options.rtos_image) && same_results;

        const HistoryMemory memory =
            measure_history_memory(std::string(K60SIM_TEST_IMAGES) + "/busy_output.elf");
        // A pin change is 16 bytes, a character 24; the LED's changes are nearly all.
        constexpr double bytes_per_entry = 16;
        row("Busy image: history entries at 0.5 s / 1 s",
            text("whole run %.2f M / %.2f M, bounded %.2f M / %.2f M",
                 static_cast<double>(memory.whole_half) / 1e6,
                 static_cast<double>(memory.whole_end) / 1e6,
                 static_cast<double>(memory.bounded_half) / 1e6,
                 static_cast<double>(memory.bounded_end) / 1e6),
            "", "");
        // Growth is taken from the second half second only, which leaves out what builds up at the
        // start, and doubled to give a rate per second. From 1 M entries to 2 M it is 2 * 1 M * 16
        // bytes = 32 MB/s.
        const double whole_growth =
            2 * static_cast<double>(memory.whole_end - memory.whole_half) * bytes_per_entry;
        // A bounded history may hold fewer entries at the end than halfway. The test keeps the
        // subtraction from going below zero, where unsigned counts would wrap to a huge value, and
        // counts a shrinking history as no growth. The exact comparison with 0 in the row below
        // works because growth by even one entry gives 32.
        const double bounded_growth =
            memory.bounded_end > memory.bounded_half
                ? 2 * static_cast<double>(memory.bounded_end - memory.bounded_half) *
                      bytes_per_entry
                : 0.0;
        row("Busy image: history memory per simulated s",
            text("whole run %.0f MB/s, bounded %.0f MB/s (%.1f MB held)", whole_growth / 1e6,
                 bounded_growth / 1e6,
                 static_cast<double>(memory.bounded_end) * bytes_per_entry / 1e6),
            "bounded: none", bounded_growth == 0 ? "met" : "missed");
        row("Busy image: bounded histories within bound",
            text("%zu of at most %zu entries", memory.bounded_end, memory.bound), "within",
            memory.bounded_end <= memory.bound ? "met" : "MISSED");
        row("Busy image: same summary and console", memory.same_results ? "yes" : "no", "identical",
            memory.same_results ? "met" : "MISSED");
        same_results = same_results && memory.same_results;

        // A terminal attached, nothing typed: the delivered image idles on a
        // branch to itself after its banner; echo_irq sleeps in WFI until its
        // receive interrupt; scheduler is shaped like an RTOS (a 1 kHz SysTick,
        // tasks switched by PendSV, an idle task in WFI); echo_polled
        // busy-polls UART3_S1.
        for (const auto& [label, image] :
             {std::pair<const char*, std::string>{"Session waiting for input, idle core",
                                                  options.boot_image},
              std::pair<const char*, std::string>{"Session waiting for input, core in WFI",
                                                  std::string(K60SIM_TEST_IMAGES) +
                                                      "/echo_irq.elf"},
              std::pair<const char*, std::string>{"Session waiting for input, 1 kHz tick, tasks",
                                                  std::string(K60SIM_TEST_IMAGES) +
                                                      "/scheduler.elf"},
              std::pair<const char*, std::string>{"Session waiting for input, polling core",
                                                  std::string(K60SIM_TEST_IMAGES) +
                                                      "/echo_polled.elf"}}) {
            std::string error;
            // Each session is watched for 3 s of wall time, so this loop alone adds about 12 s to
            // a run, whatever --repeat says.
            const auto share = attached_cpu_share(K60SIM_TOOL, image, 3.0, error);
            if (!share) {
                // One failed session ends the whole run with status 2, even if everything before
                // it agreed. The label is put in front because the error text alone wouldn't tell
                // which of the four sessions failed.
                throw std::runtime_error(std::string(label) + ": " + error);
            }
            // The share is a fraction of one core, so it is multiplied by 100 for display but
            // compared as it is: 0.004 prints as 0.40 % and is below the 0.01 limit.
            row(label, text("%.2f %% of one core over 3 s (--console pty)", *share * 100),
                "below 1 %", *share < 0.01 ? "met" : "missed");
        }
        return same_results ? 0 : 1;
    } catch (const std::exception& e) {
        // Bad options and failed measurements both end here. The message goes to stderr, so a
        // table redirected from stdout keeps the rows printed so far without the error text mixed
        // in.
        std::fprintf(stderr, "k60sim_bench: %s\n", e.what());
        return 2;
    }
}
