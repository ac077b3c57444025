/*
 * Runs one workload in several simulators and keeps the best wall time of each, checking that all
 * of them compute the same checksum. Whole programs run as child processes whose printed output is
 * searched for the checksum, while the bare engine is called in process and its result formatted
 * to match. k60sim has to go first, because its first run fills in the checksum that the later
 * runs are compared with. A differing checksum only clears a flag, but a process that fails or
 * prints none throws.
 */
#include "peer_speed.hpp"

#include "bare_engine.hpp"
#include "wall_clock.hpp"

#include "k60sim/machine.hpp"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <regex>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace k60sim::bench {

namespace {

constexpr std::uint32_t flash_size = 512 * 1024;
constexpr std::uint32_t sram_size = 128 * 1024;
// Eight bytes below 0x20010000, the end of 128 KB of SRAM from 0x1FFF0000, and a multiple of 8, as
// the ARM calling convention requires of the stack pointer at a call.
constexpr std::uint32_t stack_top = 0x2000FFF8;

struct ProcessRun {
    double seconds = 0;
    // The exit status, or -1 if the process did not exit by itself, for example when a signal
    // ended it. 127 also stands for a failed execv.
    int status = -1;
    std::string output; // standard output and error together
};

// Runs `argv` to its end, its output captured, its wall time measured from
// the fork to the reaping.
ProcessRun run_process(const std::vector<std::string>& argv) {
    int out[2];
    if (::pipe(out) != 0) {
        throw std::runtime_error("no pipe for " + argv[0]);
    }
    ProcessRun run;
    WallClock clock;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(out[1], STDERR_FILENO);
        // With an empty standard input the child can neither wait for the terminal nor take input
        // meant for the benchmark.
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, STDIN_FILENO);
        ::close(out[0]);
        std::vector<char*> args;
        for (const std::string& arg : argv) {
            args.push_back(const_cast<char*>(arg.c_str()));
        }
        // execv finds the end of the arguments by this null pointer.
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(out[1]);
    char chunk[4096];
    // Reads until the child's end of the pipe is closed, which is seen only because the parent has
    // closed its own write end. Waiting for the child before reading could hang both, with the
    // child blocked on a full pipe.
    for (ssize_t got; (got = ::read(out[0], chunk, sizeof chunk)) > 0;) {
        run.output.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.seconds = clock.seconds();
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::string checksum_in(const ProcessRun& run, const std::string& peer) {
    std::smatch found;
    // The status is tested first, so a checksum printed by a run that then failed does not count.
    // The message quotes at most 300 characters of the output.
    if (run.status != 0 ||
        !std::regex_search(run.output, found, std::regex("checksum ([0-9a-f]{8})"))) {
        throw std::runtime_error(peer + " did not run the workload (exit status " +
                                 std::to_string(run.status) + "): " + run.output.substr(0, 300));
    }
    return found[1];
}

// The best wall time of `repeats` runs; every run must print `checksum`.
double best_of(const std::vector<std::string>& argv, unsigned repeats, const std::string& peer,
               std::string& checksum, bool& same) {
    double best = 0;
    for (unsigned i = 0; i < repeats; ++i) {
        const ProcessRun run = run_process(argv);
        const std::string printed = checksum_in(run, peer);
        // An empty `checksum` takes the value of the first run and is the reference from then on,
        // also for later calls given the same string. `same` can only go from true to false.
        if (checksum.empty()) {
            checksum = printed;
        }
        same = same && printed == checksum;
        // The first run sets the value, since the initial 0 would win every comparison.
        best = i == 0 ? run.seconds : std::min(best, run.seconds);
    }
    return best;
}

std::vector<std::string> qemu_command(const PeerImages& images, const std::string& name,
                                      std::uint32_t passes, bool icount) {
    std::vector<std::string> argv{images.qemu,  "-M",       "mps2-an386", "-cpu",    "cortex-m4",
                                  "-nographic", "-monitor", "none",       "-serial", "none"};
    if (icount) {
        argv.insert(argv.end(), {"-icount", "shift=0"});
    }
    // The guest gets the name and the passes as two arguments: "xorshift" with 100 passes ends in
    // "arg=xorshift,arg=100".
    argv.insert(argv.end(),
                {"-semihosting-config",
                 "enable=on,target=native,arg=" + name + ",arg=" + std::to_string(passes),
                 "-kernel", images.an386_image});
    return argv;
}

// "crc-bitwise" runs peer_crc_bitwise().
std::string function_of(std::string name) {
    std::replace(name.begin(), name.end(), '-', '_');
    return "peer_" + name;
}

} // namespace

std::string find_qemu() {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin";
    for (std::size_t start = 0; start <= dirs.size();) {
        // The last directory has no colon after it, so find() gives npos and the minimum turns
        // that into the end of the string. `start` then becomes size + 1, which ends the loop.
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string candidate = dirs.substr(start, end - start) + "/qemu-system-arm";
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return {};
}

PeerSpeed measure_peer(const PeerImages& images, const std::string& name, std::uint32_t passes,
                       unsigned repeats) {
    PeerSpeed speed;
    const std::string command_line = name + " " + std::to_string(passes);

    // k60sim, whole process; its summary gives the instruction count.
    const std::vector<std::string> k60sim{
        images.k60sim_tool, images.k60_image, "--semihosting", "--semihosting-cmdline",
        command_line,       "--limit",        "1000000s"};
    speed.k60sim_seconds = best_of(k60sim, repeats, "k60sim", speed.checksum, speed.same_checksum);
    {
        // One more run, not timed, because best_of() does not hand back the output.
        const ProcessRun run = run_process(k60sim);
        std::smatch found;
        if (!std::regex_search(run.output, found, std::regex("after ([0-9]+) instructions"))) {
            throw std::runtime_error("k60sim's summary gives no instruction count");
        }
        speed.instructions = std::stoull(found[1]);
    }

    // The bare engine: the workload function called on the image's memory.
    Machine machine;
    machine.load(images.k60_image);
    const std::optional<std::uint32_t> entry = machine.symbol(function_of(name));
    if (!entry) {
        throw std::runtime_error(images.k60_image + ": no function for " + name);
    }
    // The machine only loads the image and is not run, so the engine gets the flash as loaded and
    // an SRAM of zeros, without the effects of any start-up code.
    const BareMemory memory{machine.read_memory(0, flash_size),
                            std::vector<std::uint8_t>(sram_size, 0)};
    for (unsigned i = 0; i < repeats; ++i) {
        // Each repeat builds its engine from the same memory, and does so before the clock starts.
        BareEngine bare(memory);
        WallClock clock;
        const std::uint32_t result = bare.call(*entry, {passes}, stack_top);
        const double seconds = clock.seconds();
        speed.bare_seconds = i == 0 ? seconds : std::min(speed.bare_seconds, seconds);
        char printed[9];
        // Eight lower-case digits with leading zeros, the form checksum_in() extracts: 0x1a2b
        // becomes "00001a2b".
        std::snprintf(printed, sizeof printed, "%08x", result);
        speed.same_checksum = speed.same_checksum && printed == speed.checksum;
    }

    if (!images.qemu.empty()) {
        speed.qemu_seconds = best_of(qemu_command(images, name, passes, false), repeats, "QEMU",
                                     speed.checksum, speed.same_checksum);
        speed.qemu_icount_seconds =
            best_of(qemu_command(images, name, passes, true), repeats, "QEMU -icount shift=0",
                    speed.checksum, speed.same_checksum);
        // Zero passes do no work, so their checksum may differ from the real one. Separate
        // variables keep it out of the comparison, though the runs must still print one.
        std::string none;
        bool ignored = true;
        speed.qemu_startup_seconds =
            best_of(qemu_command(images, name, 0, false), repeats, "QEMU", none, ignored);
    }
    return speed;
}

} // namespace k60sim::bench
