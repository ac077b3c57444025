// k60sim_bench [IMAGE] [BOOTS]: the simulator's speed on one boot of the flash
// image (to idle): simulated instructions per second and wall time per boot;
// then the CPU an interactive session (--console pty) costs while it waits for
// input, beside its goal.
#include "attached_cpu.hpp"
#include "k60sim/machine.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const std::string image = argc > 1 ? argv[1] : K60SIM_BENCH_IMAGE;
    const int boots = argc > 2 ? std::atoi(argv[2]) : 5;
    if (boots <= 0) {
        std::fprintf(stderr, "k60sim_bench: BOOTS must be a positive number\n");
        return 2;
    }
    double best_seconds = 0;
    double total_seconds = 0;
    std::uint64_t instructions = 0;
    k60sim::Picoseconds simulated = 0;
    try {
        for (int i = 0; i < boots; ++i) {
            const auto started = std::chrono::steady_clock::now();
            k60sim::Machine machine;
            machine.load(image);
            const k60sim::RunResult result = machine.run_until_idle();
            const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - started;
            if (result.reason != k60sim::StopReason::idle) {
                std::fprintf(stderr, "k60sim_bench: the boot did not idle: %s\n",
                             result.message.c_str());
                return 1;
            }
            instructions = machine.instructions();
            simulated = machine.now();
            total_seconds += wall.count();
            if (i == 0 || wall.count() < best_seconds) {
                best_seconds = wall.count();
            }
        }
    } catch (const k60sim::Error& e) {
        std::fprintf(stderr, "k60sim_bench: %s\n", e.what());
        return 2;
    }
    std::printf("image: %s\n", image.c_str());
    std::printf("one boot to idle: %llu instructions, %.3f ms of simulated time\n",
                static_cast<unsigned long long>(instructions),
                static_cast<double>(simulated) / 1e9);
    std::printf("wall time per boot (load and run): best %.2f ms, mean %.2f ms over %d boots\n",
                best_seconds * 1e3, total_seconds / boots * 1e3, boots);
    std::printf("speed: %.1f million simulated instructions per second (best boot)\n",
                static_cast<double>(instructions) / best_seconds / 1e6);

    // A session waiting for typing: the delivered image idles on a branch to
    // itself after its banner; echo_polled busy-polls UART3_S1 for RDRF.
    std::printf("interactive session waiting for input (--console pty, a terminal attached, "
                "nothing typed; goal < 1 %% of one core):\n");
    const struct {
        const char* what;
        std::string image;
    } sessions[] = {
        {"idle core (delivered image)", image},
        {"busy-polling core (echo_polled)", std::string(K60SIM_TEST_IMAGES) + "/echo_polled.elf"},
    };
    for (const auto& session : sessions) {
        std::string error;
        const auto share =
            k60sim::bench::attached_cpu_share(K60SIM_TOOL, session.image, 3.0, error);
        if (!share) {
            std::fprintf(stderr, "k60sim_bench: %s: %s\n", session.what, error.c_str());
            return 1;
        }
        std::printf("  %-34s %6.2f %% of one core  %s\n", session.what, *share * 100,
                    *share < 0.01 ? "(goal met)" : "(goal missed)");
    }
    return 0;
}
