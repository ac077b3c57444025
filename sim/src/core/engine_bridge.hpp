// The engine bridge: the one place that registers Unicorn's hooks and maps the
// chip's spaces as Unicorn I/O, and turns each callback into a call of a narrow
// interface of machine events (EngineEvents below), in the manner of dynarmic's
// UserCallbacks. Unicorn's own vocabulary (its interrupt numbers, its memory
// access types, raw 64-bit offsets) stops here.
//
// Every callback goes through one template trampoline that casts the user
// pointer back to the events object and calls a member of it directly (no
// virtual call: the instruction hook runs before every instruction).
#pragma once

#include "core/cpu.hpp"

#include <concepts>
#include <cstdint>
#include <optional>
#include <vector>

namespace k60sim::core {

// A core exception the engine raised, by what it means to the machine.
enum class EngineException {
    supervisor_call,     // SVC
    breakpoint,          // BKPT
    exception_exit,      // a branch to an EXC_RETURN value (the pc holds it, less bit 0)
    execute_never_fetch, // a fetch from a region that never holds code
    no_coprocessor,      // a coprocessor (FPU) instruction
    invalid_state,
    unaligned,
    divide_by_zero,
    other, // a number the machine does not expect
};

// An access the engine found no memory for, or memory it may not write.
enum class InvalidAccess { write_to_read_only, fetch, read, write };

// What the machine answers to. Addresses are the core's; widths in bytes.
template <class T>
concept EngineEvents = requires(T& events, std::uint32_t address, std::uint32_t size,
                                unsigned width, std::uint32_t value, EngineException exception,
                                InvalidAccess access) {
    events.before_instruction(address);      // about to run the instruction at `address`
    events.block_entry(address, size);       // about to run the translated block there
    events.core_exception(exception, value); // with the engine's own number
    { events.invalid_access(access, address, width) } -> std::same_as<bool>; // false: stop
    events.flash_read(address);         // a data read of program flash
    events.data_access(address, width); // any data access, while watched
    { events.chip_read(address, width) } -> std::same_as<std::uint32_t>;
    events.chip_write(address, width, value);
};

namespace bridge {

// The one trampoline: Unicorn's callback of `Handler`'s arguments, with the
// engine in front and the user pointer (the events) at the end.
template <auto Handler>
struct Trampoline;
template <class Events, class R, class... Args, R (*Handler)(Events&, Args...)>
struct Trampoline<Handler> {
    static R call(uc_engine*, Args... args, void* user) {
        return Handler(*static_cast<Events*>(user), args...);
    }
};

EngineException engine_exception(std::uint32_t unicorn_number);
InvalidAccess invalid_access(uc_mem_type type);

// Each Unicorn callback as the event it stands for.
template <class Events>
struct Translate {
    static void instruction(Events& events, std::uint64_t address, std::uint32_t) {
        events.before_instruction(static_cast<std::uint32_t>(address));
    }
    static void block(Events& events, std::uint64_t address, std::uint32_t size) {
        events.block_entry(static_cast<std::uint32_t>(address), size);
    }
    static void interrupt(Events& events, std::uint32_t number) {
        events.core_exception(engine_exception(number), number);
    }
    static bool invalid(Events& events, uc_mem_type type, std::uint64_t address, int size,
                        std::int64_t) {
        return events.invalid_access(invalid_access(type), static_cast<std::uint32_t>(address),
                                     static_cast<unsigned>(size));
    }
    static void flash_read(Events& events, uc_mem_type, std::uint64_t address, int, std::int64_t) {
        events.flash_read(static_cast<std::uint32_t>(address));
    }
    static void data_access(Events& events, uc_mem_type, std::uint64_t address, int size,
                            std::int64_t) {
        events.data_access(static_cast<std::uint32_t>(address), static_cast<unsigned>(size));
    }
    template <std::uint32_t base>
    static std::uint64_t read(Events& events, std::uint64_t offset, unsigned size) {
        return events.chip_read(base + static_cast<std::uint32_t>(offset), size);
    }
    template <std::uint32_t base>
    static void write(Events& events, std::uint64_t offset, unsigned size, std::uint64_t value) {
        events.chip_write(base + static_cast<std::uint32_t>(offset), size,
                          static_cast<std::uint32_t>(value));
    }
};

} // namespace bridge

// The chip's spaces the engine hands over to the machine's chip events.
template <Range... spaces>
struct ChipSpaces {};

class EngineBridge {
  public:
    // Registers every hook on `cpu` for `events`, which must outlive the bridge.
    template <EngineEvents Events, Range... spaces>
    EngineBridge(Cpu& cpu, Events& events, ChipSpaces<spaces...>) : cpu_(cpu), events_(&events) {
        using T = bridge::Translate<Events>;
        instruction_ = reinterpret_cast<void*>(&bridge::Trampoline<&T::instruction>::call);
        data_access_ = reinterpret_cast<void*>(&bridge::Trampoline<&T::data_access>::call);
        set_instruction_hook(true);
        block_ = reinterpret_cast<void*>(&bridge::Trampoline<&T::block>::call);
        interrupt_ = reinterpret_cast<void*>(&bridge::Trampoline<&T::interrupt>::call);
        invalid_ = reinterpret_cast<void*>(&bridge::Trampoline<&T::invalid>::call);
        add_core_hooks(cpu_.main_engine());
        flash_read_ = reinterpret_cast<void*>(&bridge::Trampoline<&T::flash_read>::call);
        (map(spaces, &bridge::Trampoline<&T::template read<spaces.base>>::call,
             &bridge::Trampoline<&T::template write<spaces.base>>::call),
         ...);
    }
    EngineBridge(const EngineBridge&) = delete;
    EngineBridge& operator=(const EngineBridge&) = delete;

    // The hook before every instruction, on or off. Only between runs of the
    // engine: its calls are built into the translations, which the caller
    // must forget.
    void set_instruction_hook(bool on);
    // The hook on every data access (it costs a call per access), on or off.
    void set_data_access_hook(bool on);
    // The hook on data reads of program flash, on or off. Any memory hook sends
    // every load and store of the engine to its slow path. Only between runs of
    // the engine: Unicorn 2.0.1 does not apply a memory hook added or removed
    // inside a run to that run, even to code translated after the change.
    void set_flash_read_hook(bool on);
    bool flash_read_hooked() const { return flash_read_hook_.has_value(); }
    bool data_access_hooked() const { return data_access_hook_.has_value(); }
    // The core on the plain engine (core::Cpu), which has the block, exception
    // and invalid access hooks but neither the instruction hook nor the
    // memory hooks nor the chip's spaces, or back on the main one. Only
    // between runs of the engine.
    void use_plain_engine(bool plain);

  private:
    struct ChipSpace {
        Range range;
        uc_cb_mmio_read_t read;
        uc_cb_mmio_write_t write;
    };
    void map(const Range& space, uc_cb_mmio_read_t read, uc_cb_mmio_write_t write);
    void map(const ChipSpace& space);
    void add_core_hooks(uc_engine* engine);
    void add(int type, void* callback, std::uint64_t begin, std::uint64_t end, const char* what,
             uc_hook* handle = nullptr, uc_engine* engine = nullptr);
    void switch_hook(std::optional<uc_hook>& hook, bool on, int type, void* callback,
                     std::uint64_t begin, std::uint64_t end, const char* what);

    Cpu& cpu_;
    void* events_;
    void* instruction_ = nullptr;
    void* data_access_ = nullptr;
    void* flash_read_ = nullptr;
    void* block_ = nullptr;
    void* interrupt_ = nullptr;
    void* invalid_ = nullptr;
    bool instruction_hooked_ = false;
    uc_hook instruction_hook_ = 0;
    std::optional<uc_hook> data_access_hook_;
    std::optional<uc_hook> flash_read_hook_;
    std::vector<ChipSpace> chip_spaces_;
};

} // namespace k60sim::core
