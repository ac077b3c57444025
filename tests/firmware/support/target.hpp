// A fresh simulated board with one firmware image loaded and reset, and what the
// tests do to it: boot it, call its functions, patch a function like a debugger
// would (return at once, or record its calls), place strings in free RAM.
#pragma once

#include <k60sim/machine.hpp>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace firmware_test {

enum class Configuration { flash, ram };

// Places the firmware never uses: high RAM below the stack's few hundred bytes,
// and the erased top of program flash for the recorders' code.
inline constexpr std::uint32_t scratch_ram = 0x2000F000;
inline constexpr std::uint32_t recorder_ram = 0x2000C000;
inline constexpr std::uint32_t recorder_flash = 0x0007F000;

// Stands in for a firmware function: each call stores r0-r3 and returns at once.
class CallRecorder {
  public:
    using Arguments = std::array<std::uint32_t, 4>;
    static constexpr std::size_t capacity = 63;

    CallRecorder(k60sim::Machine& machine, std::uint32_t records);
    std::vector<Arguments> calls() const;
    void forget();

  private:
    k60sim::Machine* machine_;
    std::uint32_t records_;
};

class Target {
  public:
    explicit Target(Configuration configuration = Configuration::flash,
                    const k60sim::ChipSettings& settings = {});

    k60sim::Machine machine;

    // A symbol's address, the Thumb bit cleared. Throws if the image lacks it.
    std::uint32_t address_of(std::string_view symbol) const;
    std::uint32_t word_at_symbol(std::string_view symbol) const;
    // A symbol's value as the linker set it (section bounds, data).
    std::uint32_t symbol_value(std::string_view symbol) const;

    // Every diagnosis and guest error so far, one per line; "" when none.
    std::string diagnoses() const;

    // Runs from reset into main's idle loop; throws if it stops any other way.
    void boot();
    // What start does before its first printf: wdog_disable, common_startup, sysinit.
    void bring_up();
    // Lets simulated time pass with the core parked in __done's idle loop, so that
    // the chip finishes what a called function started (a character on the line).
    void wait(k60sim::Picoseconds duration);

    std::string console() const;
    std::uint32_t place_string(std::string_view text, std::uint32_t at = scratch_ram);
    std::string string_at(std::uint32_t address) const;
    void write_halfwords(std::uint32_t address, const std::vector<std::uint16_t>& code);

    // Calls `function` from a stub in free flash and idles behind it, so that the
    // core stays as the function left it (Machine::call restores the caller's
    // registers, PRIMASK included).
    void call_and_idle(std::string_view function);

    // Runs the Thumb function at `entry` (anywhere in memory) with r0-r3
    // = `args`, one instruction at a time, from a stub in free flash; returns each
    // executed instruction's address with the number of register accesses logged
    // before it ran.
    struct Step {
        std::uint32_t pc;
        std::size_t accesses_before;
    };
    std::vector<Step> step_through(std::uint32_t entry, const std::array<std::uint32_t, 4>& args);

    void return_at_once(std::string_view function);
    void return_at_once(std::string_view function, std::uint8_t result);
    CallRecorder record_calls_of(std::string_view function);

    // Accesses logged from index `from` on.
    std::vector<k60sim::RegisterAccess> accesses_since(std::size_t from) const;

  private:
    unsigned recorders_ = 0;
};

// The built image of a configuration; the variables ORVANE_FLASH_ELF and
// ORVANE_RAM_ELF of the environment override the build's own paths.
const char* image_path(Configuration configuration);

} // namespace firmware_test
