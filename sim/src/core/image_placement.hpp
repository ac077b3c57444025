// Puts an image's bytes into the chip's memories, as a flash programmer or a
// debugger would: each segment must lie wholly in program flash or in SRAM.
#pragma once

#include "core/cpu.hpp"
#include "image/image.hpp"

#include <cstdint>
#include <string>

namespace k60sim::core {

// Where the core finds its reset stack pointer and entry: 0x00000000, or
// 0x1FFF0000 for an image linked for RAM (nothing in flash, its vector table at
// the start of SRAM), which starts from its own table as a debugger would.
struct Placement {
    std::uint32_t boot_table = 0;
};

// Throws k60sim::Error (prefixed with `name`) for a segment outside the
// memories, an image too large for its memory, or no vector table.
Placement check_placement(const image::Image& image, const std::string& name);

// Writes every segment (after check_placement) and forgets translated code.
void write_image(Cpu& cpu, const image::Image& image);

} // namespace k60sim::core
