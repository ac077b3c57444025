// The page of k60sim --web, built into the binary from sim/web at build time.
#pragma once

#include "tools/web/web_server.hpp"

#include <span>

namespace k60sim::tools {

std::span<const PageFile> page_files();

} // namespace k60sim::tools
