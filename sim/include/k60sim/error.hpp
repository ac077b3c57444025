// The one exception type of k60sim's layers: a bad image or bad input.
#pragma once

#include <stdexcept>

namespace k60sim {

// A bad image or bad input: what() is one line saying what is wrong.
class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

} // namespace k60sim
