// Runs the fuzz target once on each file named on the command line, with no
// limit on the output's length: for the inputs whose fields are too wide for
// the fuzzing loop (a width past INT_MAX, a count past what an int holds).
#include "fuzz_target.hpp"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s INPUT...\n", argv[0]);
        return 2;
    }
    printk_fuzz_count_everything();
    for (int i = 1; i < argc; ++i) {
        std::ifstream file(argv[i], std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[i]);
            return 2;
        }
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
        if (LLVMFuzzerTestOneInput(bytes.data(), bytes.size()) != 0) {
            std::fprintf(stderr, "%s: %s is not an input the target takes\n", argv[0], argv[i]);
            return 1;
        }
        std::printf("%s: as modelled\n", argv[i]);
    }
    return 0;
}
