#include "support/paths.hpp"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace tools_test {
namespace {

// The scratch directories of this test program, removed when it exits.
std::vector<std::string>& scratch_directories() {
    static std::vector<std::string> directories;
    return directories;
}

void remove_scratch_directories() {
    for (const std::string& directory : scratch_directories()) {
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }
}

} // namespace

std::string scratch_directory() {
    // mkdtemp replaces the six trailing X with a unique name.
    std::string pattern = std::string(SCRATCH_ROOT) + "/scratch-" + std::string(6, 'X');
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a scratch directory under " SCRATCH_ROOT);
    }
    if (scratch_directories().empty()) {
        std::atexit(remove_scratch_directories);
    }
    scratch_directories().push_back(pattern);
    return pattern;
}

} // namespace tools_test
