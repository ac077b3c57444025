#include "support/paths.hpp"

#include <cstdlib>
#include <stdexcept>

namespace tools_test {

std::string scratch_directory() {
    std::string pattern = std::string(SCRATCH_ROOT) + "/scratch-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a scratch directory under " SCRATCH_ROOT);
    }
    return pattern;
}

} // namespace tools_test
