/*
 * Settles which vector table the core boots from and copies the image into the emulated memories.
 * check_placement looks at the image alone and touches no memory, so a caller can refuse a bad
 * image while the old one still stands. write_image makes no checks of its own, so it has to come
 * after a check_placement that did not throw.
 */
#include "core/image_placement.hpp"

#include "core/memory_map.hpp"
#include "k60sim/error.hpp"
#include "text/hex_text.hpp"

#include <algorithm>

namespace k60sim::core {

namespace {

std::string describe(const image::Segment& segment) {
    return "segment at " + hex32(segment.address) + " (" + std::to_string(segment.bytes.size()) +
           " bytes)";
}

// Bytes of the image in [range.base, range.base + length).
bool covers(const image::Image& image, std::uint32_t address, std::uint32_t length) {
    // One segment must hold the whole range: two adjoining 4-byte segments do not cover 8 bytes.
    // The 64-bit sum keeps a range near 0xFFFFFFFF from wrapping round to a low end.
    return std::any_of(image.segments.begin(), image.segments.end(), [&](const image::Segment& s) {
        return address >= s.address &&
               std::uint64_t{address} + length <= s.address + s.bytes.size();
    });
}

} // namespace

Placement check_placement(const image::Image& image, const std::string& name) {
    bool in_flash = false;
    for (const image::Segment& segment : image.segments) {
        const std::uint64_t length = segment.bytes.size();
        for (const Range& memory : {program_flash, sram}) {
            if (memory.contains(segment.address) && !memory.holds(segment.address, length)) {
                const char* memory_name =
                    memory.base == program_flash.base ? "program flash" : "SRAM";
                throw Error(name + ": the image is too large for " + memory_name + ": its " +
                            describe(segment) + " ends at " +
                            hex32(static_cast<std::uint32_t>(segment.address + length - 1)) +
                            ", beyond the end of " + memory_name + " at " +
                            hex32(memory.end() - 1));
            }
        }
        // A single segment that starts in flash settles the boot table there, even if others lie
        // in SRAM.
        if (program_flash.contains(segment.address)) {
            in_flash = true;
        } else if (!sram.contains(segment.address)) {
            throw Error(name + ": " + describe(segment) + " lies outside program flash (" +
                        hex32(program_flash.base) + "-" + hex32(program_flash.end() - 1) +
                        ") and SRAM (" + hex32(sram.base) + "-" + hex32(sram.end() - 1) + ")");
        }
    }
    Placement placement;
    placement.boot_table = in_flash ? program_flash.base : sram.base;
    // The 8 bytes are the two words a reset reads: stack pointer, then entry.
    if (!covers(image, placement.boot_table, 8)) {
        throw Error(name +
                    ": no vector table: the image holds no stack pointer and reset entry at " +
                    hex32(placement.boot_table));
    }
    return placement;
}

void write_image(Cpu& cpu, const image::Image& image) {
    for (const image::Segment& segment : image.segments) {
        cpu.write(segment.address, segment.bytes);
        // Code already translated from the old bytes would otherwise still run.
        cpu.forget_code(segment.address, static_cast<std::uint32_t>(segment.bytes.size()));
    }
}

} // namespace k60sim::core
