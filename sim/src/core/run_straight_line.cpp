// The run loop's side of straight-line blocks (core/straight_line.hpp): the
// block hook, and the switch of the code hook between runs of the engine.
#include "core/machine_impl.hpp"
#include "core/memory_map.hpp"

namespace k60sim {

void Machine::Impl::block_hook(uc_engine*, std::uint64_t address, std::uint32_t size, void* user) {
    Impl& m = *static_cast<Impl*>(user);
    const auto start = static_cast<std::uint32_t>(address);
    // The short path of a loop of straight-line blocks: one it has seen before.
    if (!m.code_hook_on && !m.stopping && !m.code_hook_wanted) {
        const core::BlockShape* shape = m.block_shapes.recent(start, size);
        if (shape != nullptr && shape->straight_line) {
            const std::uint64_t owed =
                m.owed_cycles + (m.in_flight ? 1 : 0) + (shape->instructions - 1);
            if (owed <= m.cycle_budget && m.nothing_watched(start)) {
                m.owed_cycles = owed;
                m.executed += shape->instructions;
                m.block_timed += shape->instructions;
                m.current_pc = shape->last;
                m.in_flight = true;
                return;
            }
        }
    }
    m.on_block(start, size);
}

// Before every translated block. With the code hook on, it counts straight-line
// blocks in a row and, after enough of them, has the engine stopped before this
// one to switch the hook off. With it off, it times a straight-line block whole,
// or stops before any other block (or one at which something would happen) to
// switch the hook back on: with no code hook, a block hook's stop keeps the
// block from running.
void Machine::Impl::on_block(std::uint32_t address, std::uint32_t size) {
    if (stopping || code_hook_wanted || !straight_line_blocks) {
        return;
    }
    const bool in_flash = core::program_flash.contains(address);
    const core::BlockShape* shape =
        in_flash ? &block_shapes.shape(address, size,
                                       [this](std::uint32_t at) { return cpu.halfword(at); })
                 : nullptr;
    if (code_hook_on) {
        if (!shape || !shape->straight_line || it.block.open()) {
            straight_line_streak = 0;
        } else if (!block_may_run_whole(address, *shape)) {
            straight_line_streak = 0;
        } else if (++straight_line_streak >= streak_needed) {
            // The code hook of the block's first instruction stops the engine: a
            // stop from here would not keep the block from running.
            code_hook_wanted = false;
        }
        return;
    }
    settle_owed_cycles();
    if (in_flight) {
        clock.tick();
        in_flight = false;
    }
    if (!shape || !shape->straight_line || !block_may_run_whole(address, *shape)) {
        code_hook_wanted = true;
        cpu.stop();
        return;
    }
    executed += shape->instructions;
    block_timed += shape->instructions;
    clock.advance(shape->instructions - 1);
    current_pc = shape->last;
    in_flight = true;
    cycle_budget = clock.cycles_before(next_event);
}

// Between runs of the engine: the code hook on or off, and every translation
// removed, since the hook's calls are built into them.
void Machine::Impl::switch_code_hook(bool on) {
    code_hook_wanted.reset();
    if (on == code_hook_on) {
        return;
    }
    if (on) {
        core::check(uc_hook_add(cpu.engine(), &code_hook_handle, UC_HOOK_CODE,
                                reinterpret_cast<void*>(code_hook), this, 1, 0),
                    "hook every instruction");
        // Straight-line stretches that ended soon make the next switch wait longer.
        constexpr std::uint64_t short_stretch = 100'000;
        constexpr unsigned longest_wait = 1u << 20;
        if (executed - executed_at_switch < short_stretch && streak_needed < longest_wait) {
            streak_needed *= 2;
        }
    } else {
        uc_hook_del(cpu.engine(), code_hook_handle);
        executed_at_switch = executed;
    }
    straight_line_streak = 0;
    code_hook_on = on;
    // Removing the translations by range: a whole flush of the engine clears
    // its entire code buffer, which costs far more.
    cpu.forget_code(core::program_flash.base, core::program_flash.size);
    cpu.forget_code(core::sram.base, core::sram.size);
}

} // namespace k60sim
