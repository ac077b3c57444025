// orvane_bench: measures every figure of the firmware and its simulator in one
// run and prints them as one table (see docs/performance.md).
//
//   orvane_bench --flash-elf ELF --bench-dir DIR [--suite-seconds S] [--boots N]
//                [--per-entry]
//
// ELF is the delivered Orvane_k60_tower.elf; DIR the BENCH cross tree (the
// benchmark images and the firmware compiled with its stack-use files); S the
// wall time of the whole test suite, measured by bench/run.
#include "boot_figures.hpp"
#include "elf_sections.hpp"
#include "figure_table.hpp"
#include "stack_graph.hpp"
#include "workload_run.hpp"

#include "k60sim/machine.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using bench::FigureTable;
using bench::text;

// Bytes of program flash. The budget decides the verdict; the reference size is only what the
// percentage is taken of.
constexpr std::uint32_t flash_budget = 3900;
constexpr std::uint32_t reference_flash = 5356;
// The worst case with one stray exception nested in the deepest printf, and a
// plain boot.
constexpr std::uint32_t stack_goal = 256;
constexpr std::uint32_t boot_stack_goal = 160;
// Instructions per character: of the whole workload against newlib-nano's, and
// of the formats that are literal text alone.
constexpr double speed_goal = 0.5;
constexpr double literal_goal = 12.0;
// An exception pushes eight words, and one more to align the frame to 8 bytes
// (CCR.STKALIGN). The firmware uses no floating point, so no FP context.
constexpr std::uint32_t exception_frame_bytes = 36;

struct Options {
    std::string flash_elf;
    std::string bench_dir;
    // Left empty when the option is absent, so the table can say "not measured" instead of showing
    // a time of zero.
    std::optional<double> suite_seconds;
    unsigned boots = 20;
    bool per_entry = false; // also the workload's instructions entry by entry
};

// Reads options in any order; when one is repeated, the last value wins. Bad input of any kind
// ends in an exception that main prints.
Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Handled before the check for a value, because this is the one option that takes none.
        if (arg == "--per-entry") {
            options.per_entry = true;
            continue;
        }
        if (i + 1 >= argc) {
            throw std::invalid_argument("option " + arg + " needs a value");
        }
        // Advancing i here steps over the value, so the loop goes on with the next option.
        const std::string value = argv[++i];
        if (arg == "--flash-elf") {
            options.flash_elf = value;
        } else if (arg == "--bench-dir") {
            options.bench_dir = value;
        } else if (arg == "--suite-seconds") {
            // std::stod, like std::stoul below, throws for text that does not start with a number.
            options.suite_seconds = std::stod(value);
        } else if (arg == "--boots") {
            options.boots = static_cast<unsigned>(std::stoul(value));
        } else {
            throw std::invalid_argument("unknown option " + arg);
        }
    }
    // Zero boots are refused because simulator_speed divides by the number of boots.
    if (options.flash_elf.empty() || options.bench_dir.empty() || options.boots == 0) {
        throw std::invalid_argument("usage: orvane_bench --flash-elf ELF --bench-dir DIR "
                                    "[--suite-seconds S] [--boots N] [--per-entry]");
    }
    return options;
}

const char* verdict(bool met) {
    return met ? "met" : "missed";
}

// "met (12 bytes under)" or "missed by 4 bytes".
std::string bytes_verdict(std::uint32_t measured, std::uint32_t goal) {
    // The smaller number is taken from the larger, since an unsigned difference would wrap. 3890
    // against 3900 gives "met (10 bytes under)"; a value equal to the goal is met with 0 bytes
    // under.
    return measured <= goal ? text("met (%u bytes under)", goal - measured)
                            : text("missed by %u bytes", measured - goal);
}

// Binary mode keeps the bytes as stored, which the comparison of two images needs. A file that
// cannot be opened reads as an empty string.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Takes the first "model name" line that Linux lists, and gives "unknown" where the file or such a
// line does not exist.
std::string cpu_model() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("model name", 0) == 0) {
            // Skips the colon and the space after it.
            return line.substr(line.find(':') + 2);
        }
    }
    return "unknown";
}

// Adds a row for each allocated section, then the totals for flash and static RAM. The totals can
// add up to more than the section sizes, since a section copied from flash to RAM is in both.
void image_sizes(FigureTable& table, const std::string& elf) {
    const auto sections = bench::read_sections(elf);
    for (const auto& s : sections) {
        std::string where = s.runs_in_ram() ? "RAM" : "flash";
        // Flash bytes on a section that runs in RAM mean that its contents are stored in flash and
        // copied at start-up.
        if (s.runs_in_ram() && s.flash_bytes() != 0) {
            where = "RAM, loaded from flash";
        }
        table.row("Orvane_k60_tower section " + s.name,
                  text("%u bytes at 0x%08X (%s)", s.size, s.address, where.c_str()));
    }
    const std::uint32_t flash = bench::flash_bytes(sections);
    // With 3890 bytes the verdict reads "met (10 bytes under), 73 % of the reference", from 3890 /
    // 5356.
    table.row("Orvane_k60_tower flash bytes", text("%u", flash),
              text("budget %u; reference image %u", flash_budget, reference_flash),
              text("%s, %.0f %% of the reference", bytes_verdict(flash, flash_budget).c_str(),
                   100.0 * flash / reference_flash));
    table.row("Orvane_k60_tower static RAM bytes", text("%u", bench::ram_bytes(sections)));
}

// printf-escaped, so that a format reads as in the source.
std::string escaped(const std::string& format) {
    std::string out;
    for (const char c : format) {
        // The other characters, backslashes included, pass through unchanged.
        out += c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\t' ? "\\t" : std::string(1, c);
    }
    return out;
}

// Compares three images that run the same workload: a baseline that formats nothing, this engine
// and newlib-nano. Subtracting the baseline from sizes and instruction counts leaves what each
// formatter adds by itself. Summary rows go to table and one row per workload entry goes to
// entries.
void engine_against_newlib(FigureTable& table, FigureTable& entries, const std::string& dir) {
    const std::string images = dir + "/bench/images/";
    // Gives the flash and RAM bytes of one image as a pair, in that order.
    const auto size_of = [&](const char* name) {
        const auto sections = bench::read_sections(images + name);
        return std::pair{bench::flash_bytes(sections), bench::ram_bytes(sections)};
    };
    const auto [base_flash, base_ram] = size_of("bench_baseline.elf");
    const auto [engine_flash, engine_ram] = size_of("bench_engine.elf");
    const auto [newlib_flash, newlib_ram] = size_of("bench_newlib.elf");
    // These differences are unsigned, so they hold as long as the baseline is the smallest of the
    // three images.
    const std::uint32_t engine_adds = engine_flash - base_flash;
    const std::uint32_t newlib_adds = newlib_flash - base_flash;
    table.row("Flash added: this engine (printk, buffer)",
              text("%u bytes (+%u RAM)", engine_adds, engine_ram - base_ram));
    table.row("Flash added: newlib-nano vsnprintf",
              text("%u bytes (+%u RAM)", newlib_adds, newlib_ram - base_ram));
    // Compares the added bytes, not the whole images: 900 bytes against 3000 would give 0.300 and
    // meet the goal.
    const double size_ratio = static_cast<double>(engine_adds) / newlib_adds;
    table.row("Flash: engine / newlib-nano", text("%.3f", size_ratio), "at most 1/3 (0.333)",
              verdict(size_ratio <= 1.0 / 3.0));

    const auto base = bench::run_workload(images + "bench_baseline.elf");
    const auto engine = bench::run_workload(images + "bench_engine.elf");
    const auto newlib = bench::run_workload(images + "bench_newlib.elf");
    // "all" sums over the whole workload, "same" over the entries marked comparable, where both
    // engines follow the same rules.
    struct Totals {
        double engine_instructions = 0, engine_chars = 0;
        double newlib_instructions = 0, newlib_chars = 0;
    } all, same;
    // The formats without a conversion: literal text alone.
    double literal_instructions = 0, literal_chars = 0;
    std::size_t literal_formats = 0;
    std::size_t compared = 0;
    std::size_t identical = 0;
    std::string differing;
    // One index stands for the same workload entry in all three runs, so the results can be
    // matched by position.
    for (std::size_t i = 0; i < base.outputs.size(); ++i) {
        // The baseline's call has the same frame and argument passing but no formatting, so the
        // difference is the formatter's own work.
        const auto e = static_cast<double>(engine.instructions[i] - base.instructions[i]);
        const auto n = static_cast<double>(newlib.instructions[i] - base.instructions[i]);
        entries.row(text("%zu \"%s\"", i, escaped(base.formats[i]).c_str()),
                    text("%.0f instructions, %zu chars (%.1f/char)", e, engine.outputs[i].size(),
                         e / static_cast<double>(engine.outputs[i].size())),
                    text("%.0f instructions, %zu chars (%.1f/char)", n, newlib.outputs[i].size(),
                         n / static_cast<double>(newlib.outputs[i].size())),
                    engine.comparable[i]
                        ? (engine.outputs[i] == newlib.outputs[i] ? "same bytes" : "BYTES DIFFER")
                        : "rules differ");
        // Any '%' rules a format out, even where it is only "%%", since the engine then has to
        // parse a conversion.
        if (base.formats[i].find('%') == std::string::npos) {
            literal_instructions += e;
            literal_chars += static_cast<double>(engine.outputs[i].size());
            ++literal_formats;
        }
        all.engine_instructions += e;
        all.engine_chars += static_cast<double>(engine.outputs[i].size());
        all.newlib_instructions += n;
        all.newlib_chars += static_cast<double>(newlib.outputs[i].size());
        // Entries under differing rules may rightly give different bytes, so they are left out of
        // this comparison and of the identical count.
        if (engine.comparable[i]) {
            same.engine_instructions += e;
            same.engine_chars += static_cast<double>(engine.outputs[i].size());
            same.newlib_instructions += n;
            same.newlib_chars += static_cast<double>(newlib.outputs[i].size());
            ++compared;
            if (engine.outputs[i] == newlib.outputs[i]) {
                ++identical;
            } else {
                differing += text(" entry %zu", i);
            }
        }
    }
    // Applied to sums and not to single entries, so each character weighs the same. A mean of the
    // entries' rates would let a three-character output count as much as a long line.
    const auto per_char = [](double instructions, double chars) { return instructions / chars; };
    const double engine_all = per_char(all.engine_instructions, all.engine_chars);
    const double newlib_all = per_char(all.newlib_instructions, all.newlib_chars);
    const double engine_same = per_char(same.engine_instructions, same.engine_chars);
    const double newlib_same = per_char(same.newlib_instructions, same.newlib_chars);
    table.row(text("Instructions/char, whole workload (%zu formats)", base.outputs.size()),
              text("engine %.1f (%g chars), newlib-nano %.1f (%g chars)", engine_all,
                   all.engine_chars, newlib_all, all.newlib_chars));
    table.row(text("Instructions/char, formats both support (%zu)", compared),
              text("engine %.1f, newlib-nano %.1f", engine_same, newlib_same));
    // A ratio of rates, because the two engines can produce different numbers of characters for
    // one format, for instance where "\n" becomes CR LF. 20 against 50 instructions per character
    // gives 0.400, which meets the goal.
    const double speed_ratio = engine_all / newlib_all;
    table.row("Instructions/char: engine / newlib-nano", text("%.3f", speed_ratio),
              text("at most %.1f", speed_goal), verdict(speed_ratio <= speed_goal));
    const double literal = per_char(literal_instructions, literal_chars);
    table.row(
        text("Instructions/char, literal text (%zu formats without a conversion)", literal_formats),
        text("engine %.1f (%g chars)", literal, literal_chars), text("at most %.0f", literal_goal),
        verdict(literal <= literal_goal));
    // The joined string of differing entries is a temporary, but it lives until the end of the
    // whole statement, so its c_str() is still valid inside text.
    table.row("Same output bytes, formats both support",
              text("%zu of %zu identical%s", identical, compared,
                   differing.empty() ? "" : (", differ:" + differing).c_str()),
              "all", verdict(identical == compared));
}

// Finds the stack depth in two independent ways and holds both against the same goals: by adding
// up frames along the call graph of the bench tree's build, and by measuring the delivered image
// in the simulator. The graph covers paths that a boot may not take, while the simulator shows
// what was really reached.
void stack_depths(FigureTable& table, const Options& options) {
    bench::CallGraph graph;
    const std::string objects = options.bench_dir + "/bench/images/CMakeFiles/";
    for (const char* module : {"orvane_platform.dir", "start.dir", "Orvane.dir"}) {
        graph.read_directory(objects + module);
    }
    // GCC's stack-use reports leave out the argument registers a variadic
    // function saves in its prologue: read them from the code.
    std::string saves;
    for (const auto& [symbol, bytes] :
         bench::argument_save_bytes(options.bench_dir + "/Orvane_k60_tower.elf")) {
        // Has to happen before the deepest paths are asked for, so that they include these bytes.
        // The verdict lists just the functions for which the graph reports that the bytes were
        // added.
        if (graph.add_frame_bytes(symbol, bytes)) {
            saves += text("%s%s +%u", saves.empty() ? "" : ", ", symbol.c_str(), bytes);
        }
    }
    // printf installs out_char; it is the only function destination there is.
    graph.set_indirect_targets({"out_char"});
    // Writes a path as its functions from the outermost inwards, joined by " > ".
    const auto join = [](const bench::StackPath& path) {
        std::string names;
        for (const auto& f : path.functions) {
            names += (names.empty() ? "" : " > ") + f;
        }
        return names;
    };
    // The handler needs a search of its own, because the hardware enters it and no call in the
    // thread's code leads there.
    const auto thread = graph.deepest_from("start");
    const auto handler = graph.deepest_from("default_isr");
    // The call graph comes from the bench tree's build, so its depths apply to the delivered image
    // only if both binaries are equal. The last four characters of flash_elf are replaced, which
    // requires a path ending in ".elf" with the ".bin" beside it.
    const bool same_code =
        read_file(options.bench_dir + "/Orvane_k60_tower.bin") ==
        read_file(options.flash_elf.substr(0, options.flash_elf.size() - 4) + ".bin");
    table.row("Stack, call graph: deepest thread path",
              text("%u bytes: %s", thread.bytes, join(thread).c_str()),
              text("at most %u (plain boot); %s", boot_stack_goal,
                   same_code ? "same code as the delivered image" : "CODE DIFFERS from the image"),
              bytes_verdict(thread.bytes, boot_stack_goal) +
                  (saves.empty() ? "" : "; saved argument registers added: " + saves));
    table.row("Stack, call graph: default_isr path",
              text("%u bytes: %s", handler.bytes, join(handler).c_str()));
    // The exception can strike at the thread's deepest point, so the depths add up: 120 bytes of
    // thread and 80 of handler would give 120 + 36 + 80 = 236. This covers a single exception, not
    // nested ones.
    const std::uint32_t static_worst = thread.bytes + exception_frame_bytes + handler.bytes;
    table.row("Stack, call graph: worst case with one stray exception",
              text("%u bytes (%u + %u frame + %u)%s", static_worst, thread.bytes,
                   exception_frame_bytes, handler.bytes,
                   thread.bounded && handler.bounded ? "" : ", a dynamic frame: no bound"),
              text("at most %u", stack_goal), bytes_verdict(static_worst, stack_goal));

    // Uses the delivered image, unlike the call graph above.
    const auto measured = bench::measured_stack(options.flash_elf);
    table.row("Stack, k60sim: lowest SP below __BOOT_STACK_ADDRESS, plain boot",
              text("%u bytes", measured.thread_bytes), text("at most %u", boot_stack_goal),
              bytes_verdict(measured.thread_bytes, boot_stack_goal));
    // The depth is the deepest of the whole run, so it also counts any deeper point the boot
    // reaches before or after the exception.
    table.row("Stack, k60sim: with an NMI in the deepest printf",
              text("%u bytes (NMI at %.3f us in %s, %u bytes deep; console %s)",
                   measured.with_exception_bytes, static_cast<double>(measured.injected_at) / 1e6,
                   measured.interrupted_function.c_str(), measured.interrupted_depth,
                   measured.console_intact ? "intact" : "NOT INTACT"),
              text("at most %u", stack_goal),
              bytes_verdict(measured.with_exception_bytes, stack_goal));
}

// Turns the recorded times into rows and checks how close the boot comes to the speed of the
// serial line. The qualified call below picks the measuring function of the same name in bench.
void boot_timeline(FigureTable& table, const std::string& elf) {
    const auto t = bench::boot_timeline(elf);
    // A microsecond is a million picoseconds, so 10'000 ps prints as 0.010 us.
    const auto us = [](k60sim::Picoseconds ps) { return static_cast<double>(ps) / 1e6; };
    table.row("Boot: reset to console opened (uart_init done)",
              text("%.3f us", us(t.console_opened)));
    table.row("Boot: reset to first console character", text("%.3f us", us(t.first_char)));
    table.row("Boot: reset to last character of the greeting", text("%.3f us", us(t.last_char)));
    // In seconds, to match bound_seconds(): there are 1e12 picoseconds in one.
    const double from_opening = static_cast<double>(t.last_char - t.console_opened) / 1e12;
    // The excess over the bound in percent: 10.05 ms against a bound of 10 ms gives +0.5 and meets
    // the 1 % goal. A negative value is met as well.
    const double over = 100.0 * (from_opening - t.bound_seconds()) / t.bound_seconds();
    table.row("Boot: line bound (chars x 10 bits / baud)",
              text("%.3f us (%zu chars at %.1f baud)", t.bound_seconds() * 1e6, t.chars, t.baud));
    table.row("Boot: console opened to last character", text("%.3f us", from_opening * 1e6),
              "within 1 % of the bound", text("%s (%+.3f %%)", verdict(over <= 1.0), over));
    // This wait is part of the time from the opening to the last character but not of the bound,
    // so it adds to the excess above.
    table.row("Boot: console opened to first character (the UART's idle preamble)",
              text("%.3f us", us(t.first_char - t.console_opened)));
    // Also part of that excess: here the UART had to wait for the next character.
    table.row("Boot: line idle between characters", text("%.3f us", us(t.line_idle)));
}

void simulator_speed(FigureTable& table, const Options& options) {
    const auto s = bench::simulator_speed(options.flash_elf, options.boots);
    // The cast makes the argument match "%llu", since the type behind std::uint64_t differs
    // between platforms.
    table.row("k60sim: instructions per boot",
              text("%llu", static_cast<unsigned long long>(s.instructions_per_boot)));
    table.row("k60sim: simulated instructions per second",
              text("%.1f million", s.instructions_per_second / 1e6));
    table.row("k60sim: wall time per boot (machine, load, run)",
              text("%.2f ms (mean of %u)", s.wall_seconds_per_boot * 1e3, s.boots));
    // The suite's time is passed in on the command line; nothing here runs the tests.
    table.row("Test suite wall time (ctest -j)", options.suite_seconds
                                                     ? text("%.1f s", *options.suite_seconds)
                                                     : std::string("not measured: run bench/run"));
    // The speeds above depend on the host, so the table names it. hardware_concurrency() returns 0
    // where the number is not known.
    table.row("Machine",
              text("%u threads, %s", std::thread::hardware_concurrency(), cpu_model().c_str()));
}

} // namespace

int main(int argc, char** argv) {
    try {
        const Options options = parse(argc, argv);
        FigureTable table;
        // Filled on each run, because the loop that builds the totals also makes these rows, but
        // printed only on request.
        FigureTable entries("Workload entry", "This engine", "newlib-nano", "Output");
        image_sizes(table, options.flash_elf);
        engine_against_newlib(table, entries, options.bench_dir);
        stack_depths(table, options);
        boot_timeline(table, options.flash_elf);
        simulator_speed(table, options);
        // Printing waits until all measurements are done, so a failure in any of them leaves
        // standard output empty.
        table.print(stdout);
        if (options.per_entry) {
            std::printf("\nThe workload entry by entry (instructions of the engine's call):\n\n");
            entries.print(stdout);
        }
        // A missed goal shows in the table alone; the exit status is 1 only when a measurement or
        // the options fail.
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "orvane_bench: %s\n", error.what());
        return 1;
    }
}
