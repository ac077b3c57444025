// The small text rules that names and values on the command line share.
#pragma once

#include <string_view>

namespace k60sim {

// Without the blanks (spaces, tabs, line ends) at either end.
std::string_view trim_blanks(std::string_view text);
// The same letters, whatever their case (ASCII): "SW1" and "sw1", "END" and "end".
bool equals_ignoring_case(std::string_view a, std::string_view b);

} // namespace k60sim
