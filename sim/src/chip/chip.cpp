// The chip: its models at their addresses, composed.
//
// Address decoding: the bit-band alias 0x42000000-0x43FFFFFF maps each bit of
// the peripheral space to a word; an access there is one of the register that
// holds the bit, of the alias access's width (a write reads, modifies and
// writes it back). The peripheral space 0x40000000-0x400FFFFF holds the
// blocks below; an address in it outside every block is unmapped (the machine
// raises a bus fault). A table of the 4 KB pages of the peripheral space, of
// the SCS page and of the debug space lists the blocks in each, so that an
// access looks at one or two blocks, not at all of them. The SCS page
// 0xE000E000-0xE000EFFF holds ICTR and ACTLR (0xE000E000), SysTick
// (0xE000E010), the NVIC (0xE000E100, STIR at 0xE000EF00) and the SCB
// (0xE000ED00), all views of the core's exception state, and CoreDebug
// (0xE000EDF0); the rest of the page (the core's MPU, the reserved words) reads
// 0, ignores writes and is reported as unimplemented. The debug space
// 0xE0000000-0xE0003FFF holds the ITM (0xE0000000), the DWT (0xE0001000) and
// the FPB (0xE0002000), a page each; its last page is reserved and unmapped, as
// is the rest of 0xE0000000-0xE00FFFFF outside the SCS page (the TPIU at
// 0xE0040000 and the ETM at 0xE0041000 included). An offset inside a block with
// no register there reads 0, ignores writes and is reported as a guest error.
// The chip's blocks that k60sim does not model (chip/peripheral_map.hpp) are
// mapped beside the models, behind their clock gates, as UnmodelledBlocks:
// their registers read their reset values, ignore writes and are reported as
// unimplemented, by name, at the first read and the first write of each.
//
// Widths: each block's registers have one width (8 bits for MCG, OSC, MC, LLWU
// and UART, 16 for WDOG, 32 for the others). An access of another width is
// carried out as the chip's bus does it and reported as a guest error: a
// narrower one reaches its byte lanes of the register (a narrower write changes
// only those bytes), a wider one the consecutive registers it covers.
// The system control space takes narrower accesses without a report: the
// architecture makes its registers byte and halfword accessible (the priority
// bytes of IPR and SHPR, the default handler's read of ICSR's low byte); so do
// the ITM's stimulus ports (a character is a byte write). A misaligned access
// is a bus fault.
//
// Clock gates: an access to a block whose SIM gate is off is a bus fault
// (reported as a guest error naming the gate). UART0-3, LLWU (SCGC4 bits 10-13,
// 28), UART4-5 (SCGC1 bits 10-11), FTM2 (SCGC3 bit 24), LPTMR0 (SCGC5 bit 0),
// PORTA-E (SCGC5 bits 9-13), PIT (SCGC6 bit 23), FTM0 and FTM1 (SCGC6 bits
// 24-25), RTC (SCGC6 bit 29) and MPU (SCGC7 bit 2, set at reset) are gated;
// SIM, MC, WDOG, MCG, OSC, FMC, GPIO and SCB are always accessible. The
// unmodelled blocks carry their gates in the peripheral map.
//
// Time: each block asks for the times at which its state changes by itself (a
// character leaving, the PLL locking, the watchdog's timeout) and is updated at
// those times only; an access first brings up to date the blocks whose time has
// come (one comparison when none has). The clocks are recomputed when a clock
// register (MCG, SIM) is written or the MCG is updated; a clock change is seen by
// every model at the moment it happens.
//
// Pins: PTC1, PTC17, PTA6 and PTC3 carry their signal over a window when their
// PCR MUX selects it now; the signals themselves keep their history (FTM0
// segments, captured characters, clock changes), so past windows are right.
// Every other pin's level is settled from its PCR and GPIO registers after each
// write to them and at each time the board changes a pin (PortPins), and the
// port sees the inputs that changed.
#include "chip/chip.hpp"

#include "chip/clock_outputs.hpp"
#include "chip/clock_tree.hpp"
#include "chip/flash_fetch_rule.hpp"
#include "chip/forwarding_host.hpp"
#include "chip/models/core_debug.hpp"
#include "chip/models/dwt.hpp"
#include "chip/models/fmc.hpp"
#include "chip/models/fpb.hpp"
#include "chip/models/ftm.hpp"
#include "chip/models/gpio.hpp"
#include "chip/models/itm.hpp"
#include "chip/models/llwu.hpp"
#include "chip/models/lptmr.hpp"
#include "chip/models/mc.hpp"
#include "chip/models/mcg.hpp"
#include "chip/models/mpu.hpp"
#include "chip/models/nvic.hpp"
#include "chip/models/osc.hpp"
#include "chip/models/pit.hpp"
#include "chip/models/port.hpp"
#include "chip/models/rtc.hpp"
#include "chip/models/scb.hpp"
#include "chip/models/scnscb.hpp"
#include "chip/models/sim.hpp"
#include "chip/models/systick.hpp"
#include "chip/models/uart.hpp"
#include "chip/models/unmodelled_block.hpp"
#include "chip/models/wdog.hpp"
#include "chip/peripheral_map.hpp"
#include "chip/port_pins.hpp"
#include "chip/reference_clocks.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <stdexcept>
#include <utility>

namespace k60sim {

using models::Block;
using models::Gate;
using models::hex;

namespace {

struct Mapping {
    std::uint32_t base;
    std::uint32_t size;
    Block* block;
    std::optional<Gate> gate;
    bool narrow_access; // narrower accesses are normal on this bus, not worth a report
    models::UnmodelledBlock* unmodelled = nullptr; // the block, when it is one of these
};

struct Target {
    const Mapping* mapping = nullptr;
    std::uint32_t offset = 0;
};

bool same_clocks(const Clocks& a, const Clocks& b) {
    return a.mcgout_hz == b.mcgout_hz && a.core_hz == b.core_hz && a.bus_hz == b.bus_hz &&
           a.flexbus_hz == b.flexbus_hz && a.flash_hz == b.flash_hz;
}

std::string access_text(bool write, unsigned width, const std::string& name) {
    return std::to_string(8 * width) + "-bit " + (write ? "write of " : "read of ") + name;
}

// What the SCS page holds outside the SCB.
std::string system_space_name(std::uint32_t address) {
    if (address >= 0xE000ED90 && address < 0xE000EDC0) {
        return "the core's MPU registers";
    }
    return "the system control space";
}

constexpr std::uint32_t scnscb_base = 0xE000E000;
constexpr std::uint32_t systick_base = 0xE000E010;
constexpr std::uint32_t nvic_base = 0xE000E100;
constexpr std::uint32_t nvic_size = 0x400;
constexpr std::uint32_t stir_base = 0xE000EF00;
constexpr std::uint32_t scb_base = 0xE000ED00;
constexpr std::uint32_t scb_size = 0x90;
constexpr std::uint32_t core_debug_base = 0xE000EDF0;
constexpr std::uint32_t itm_base = 0xE0000000;
constexpr std::uint32_t dwt_base = 0xE0001000;
constexpr std::uint32_t fpb_base = 0xE0002000;
constexpr std::uint32_t debug_block_size = 0x1000;

// Between the blocks and the machine: passes everything on, and keeps a bound
// below which no block has anything due, so that an access needs one comparison
// to know that nothing is.
class ChipHost final : public ForwardingHost {
  public:
    using ForwardingHost::ForwardingHost;

    void request_update_at(Picoseconds when) override {
        earliest_due = std::min(earliest_due, when);
        ForwardingHost::request_update_at(when);
    }

    // At or below every block's next update time.
    Picoseconds earliest_due = never;
};

// The decoding table: one entry per 4 KB page of the peripheral space, one for
// the SCS page after them, then one per page of the debug space.
constexpr unsigned page_bits = 12;
constexpr std::size_t peripheral_pages = Chip::peripheral_size >> page_bits;
constexpr std::size_t system_page = peripheral_pages;
constexpr std::size_t first_debug_page = system_page + 1;
constexpr std::size_t page_count = first_debug_page + (Chip::debug_size >> page_bits);

// The table entry of the page that holds `address`, or page_count outside the chip.
std::size_t page_of(std::uint32_t address) {
    if (address - Chip::peripheral_base < Chip::peripheral_size) {
        return (address - Chip::peripheral_base) >> page_bits;
    }
    if (address - Chip::system_base < Chip::system_size) {
        return system_page;
    }
    if (address - Chip::debug_base < Chip::debug_size) {
        return first_debug_page + ((address - Chip::debug_base) >> page_bits);
    }
    return page_count;
}

} // namespace

struct Chip::Models {
    Models(ModelHost& machine, const ChipSettings& settings_in, ExceptionControl& exceptions)
        : host(machine), settings(settings_in), sim(host, settings), mc(host, settings),
          wdog(host, clocks), mcg(host, settings), llwu(host), fmc(host),
          porta(host, 'A', clocks, pins), portb(host, 'B', clocks, pins),
          portc(host, 'C', clocks, pins), portd(host, 'D', clocks, pins),
          porte(host, 'E', clocks, pins), gpioa(host, 'A', pins), gpiob(host, 'B', pins),
          gpioc(host, 'C', pins), gpiod(host, 'D', pins), gpioe(host, 'E', pins),
          uart0(host, 0, clocks), uart1(host, 1, clocks), uart2(host, 2, clocks),
          uart3(host, 3, clocks), uart4(host, 4, clocks), uart5(host, 5, clocks),
          ftm0(host, 0, 8, clocks), ftm1(host, 1, 2, clocks), ftm2(host, 2, 2, clocks),
          pit(host, clocks), lptmr(host, references), osc(host), rtc(host), mpu(host), scnscb(host),
          systick(host, exceptions, clocks), nvic(host, exceptions), stir(host, exceptions),
          scb(host, exceptions), itm(host), dwt(host, clocks), fpb(host),
          core_debug(host, exceptions, dwt) {
        map = {{
            {0x4000D000, 0x1000, &mpu, Gate::mpu, false},
            {0x4001F000, 0x1000, &fmc, std::nullopt, false},
            {0x40037000, 0x1000, &pit, Gate::pit, false},
            {0x40038000, 0x1000, &ftm0, Gate::ftm0, false},
            {0x40039000, 0x1000, &ftm1, Gate::ftm1, false},
            {0x4003D000, 0x1000, &rtc, Gate::rtc, false},
            {0x40040000, 0x1000, &lptmr, Gate::lptmr, false},
            {0x40047000, 0x2000, &sim, std::nullopt, false},
            {0x40049000, 0x1000, &porta, Gate::porta, false},
            {0x4004A000, 0x1000, &portb, Gate::portb, false},
            {0x4004B000, 0x1000, &portc, Gate::portc, false},
            {0x4004C000, 0x1000, &portd, Gate::portd, false},
            {0x4004D000, 0x1000, &porte, Gate::porte, false},
            {0x40052000, 0x1000, &wdog, std::nullopt, false},
            {0x40064000, 0x1000, &mcg, std::nullopt, false},
            {0x40065000, 0x1000, &osc, std::nullopt, false},
            {0x4006A000, 0x1000, &uart0, Gate::uart0, false},
            {0x4006B000, 0x1000, &uart1, Gate::uart1, false},
            {0x4006C000, 0x1000, &uart2, Gate::uart2, false},
            {0x4006D000, 0x1000, &uart3, Gate::uart3, false},
            {0x4007C000, 0x1000, &llwu, Gate::llwu, false},
            {0x4007E000, 0x1000, &mc, std::nullopt, false},
            {0x400B8000, 0x1000, &ftm2, Gate::ftm2, false},
            {0x400EA000, 0x1000, &uart4, Gate::uart4, false},
            {0x400EB000, 0x1000, &uart5, Gate::uart5, false},
            {0x400FF000, 0x40, &gpioa, std::nullopt, false},
            {0x400FF040, 0x40, &gpiob, std::nullopt, false},
            {0x400FF080, 0x40, &gpioc, std::nullopt, false},
            {0x400FF0C0, 0x40, &gpiod, std::nullopt, false},
            {0x400FF100, 0x40, &gpioe, std::nullopt, false},
            {scnscb_base, 0x10, &scnscb, std::nullopt, true},
            {systick_base, 0x10, &systick, std::nullopt, true},
            {nvic_base, nvic_size, &nvic, std::nullopt, true},
            {stir_base, 4, &stir, std::nullopt, true},
            {scb_base, scb_size, &scb, std::nullopt, true},
            {core_debug_base, 0x10, &core_debug, std::nullopt, true},
            {itm_base, debug_block_size, &itm, std::nullopt, true},
            {dwt_base, debug_block_size, &dwt, std::nullopt, false},
            {fpb_base, debug_block_size, &fpb, std::nullopt, false},
        }};
        ports = {&porta, &portb, &portc, &portd, &porte};
        gpios = {&gpioa, &gpiob, &gpioc, &gpiod, &gpioe};
        // The blocks k60sim does not model, apart from the models: they have no
        // time, clocks or pins to keep up.
        for (const models::UnmodelledBlockInfo& info : unmodelled_blocks()) {
            unmodelled_models.push_back(std::make_unique<models::UnmodelledBlock>(host, info));
            unmodelled_map.push_back({info.base, info.size, unmodelled_models.back().get(),
                                      info.gate, false, unmodelled_models.back().get()});
        }
        for (const Mapping& m : map) {
            add_to_pages(m);
        }
        for (const Mapping& m : unmodelled_map) {
            add_to_pages(m);
        }
    }

    // A block that overlaps another is a mistake of the map, not of the firmware.
    void add_to_pages(const Mapping& m) {
        const std::uint32_t last = m.base + m.size - 1;
        for (std::uint32_t page = m.base >> page_bits; page <= last >> page_bits; ++page) {
            std::vector<const Mapping*>& blocks = pages.at(page_of(page << page_bits));
            for (const Mapping* other : blocks) {
                if (m.base <= other->base + (other->size - 1) && other->base <= last) {
                    throw std::logic_error("chip map: " + m.block->name() + " at " +
                                           hex(m.base, 8) + " overlaps " + other->block->name());
                }
            }
            blocks.push_back(&m);
        }
    }

    Target decode(std::uint32_t address) const {
        const std::size_t page = page_of(address);
        if (page == page_count) {
            return {};
        }
        for (const Mapping* m : pages[page]) {
            if (address >= m->base && address - m->base < m->size) {
                return {m, address - m->base};
            }
        }
        return {};
    }

    Picoseconds next_update() const {
        Picoseconds next = pins.next_outside_change().value_or(never);
        for (const Mapping& m : map) {
            next = std::min(next, m.block->next_update());
        }
        return next;
    }

    // The blocks with something due up to `now`, then the clocks they may have
    // changed. What the board does to the pins is taken at its own times, in
    // order, the ports' filters brought up to each.
    void update(Picoseconds now) {
        if (now < host.earliest_due) {
            return;
        }
        while (const std::optional<Picoseconds> next = pins.next_outside_change()) {
            if (*next > now) {
                break;
            }
            for (models::Port* port : ports) {
                port->update_if_due(*next);
            }
            pins.take_outside_changes(*next);
            settle_pins(*next);
        }
        bool updated = false;
        for (const Mapping& m : map) {
            updated = m.block->update_if_due(now) || updated;
        }
        host.earliest_due = next_update();
        if (updated) {
            refresh_clocks(now, true);
        }
    }

    void refresh_clocks(Picoseconds now, bool check_limits) {
        const Clocks next = divide_clocks(mcg.mcgout_hz(), sim.clock_dividers());
        if (!same_clocks(next, clocks)) {
            clocks = next;
            for (const Mapping& m : map) {
                m.block->clocks_changed(now);
            }
            if (check_limits) {
                for (const std::string& breach :
                     clock_limit_breaches(clocks, sim.clock_dividers())) {
                    host.rule_broken(breach);
                }
            }
        }
        outputs.record(now, clocks, sim.options2(), sim.gate_open(Gate::flexbus));
    }

    // The slow and reference clocks from the MCG, OSC, RTC and SIM_SOPT1; the
    // LPTMR, which may count one of them, sees a change.
    ReferenceClocks reference_clocks() const {
        ReferenceClocks next;
        next.mcgirclk_hz = mcg.mcgirclk_hz();
        next.oscerclk_hz =
            osc.external_clock_enabled() && settings.reference_present ? settings.reference_hz : 0;
        next.erclk32k_from_rtc = sim.erclk32k_from_rtc();
        next.erclk32k_hz = next.erclk32k_from_rtc ? rtc.clock_out_hz() : 0;
        return next;
    }

    void refresh_reference_clocks(Picoseconds now) {
        const ReferenceClocks next = reference_clocks();
        if (next != references) {
            references = next;
            lptmr.reference_clocks_changed(now);
        }
    }

    // The levels of port `index`'s pins from its PCRs and GPIO registers; the
    // port sees the inputs that changed.
    void settle_port(unsigned index, Picoseconds now) {
        const models::Port& port = *ports[index];
        const models::Gpio& gpio = *gpios[index];
        std::array<PinControl, PortPins::pins_per_port> controls{};
        for (unsigned pin = 0; pin < PortPins::pins_per_port; ++pin) {
            const std::uint32_t pcr = port.control(pin);
            const unsigned function = models::Port::mux.get(pcr);
            const std::uint32_t mask = 1u << pin;
            controls[pin] = {function == models::Port::gpio && (gpio.directions() & mask) != 0,
                             (gpio.output_data() & mask) != 0, models::Port::pe.in(pcr),
                             models::Port::ps.in(pcr), function != 0};
        }
        if (const std::uint32_t changed = pins.settle(index, now, controls)) {
            ports[index]->inputs_changed(changed, pins.inputs(index), now);
        }
    }

    void settle_pins(Picoseconds now) {
        for (unsigned index = 0; index < ports.size(); ++index) {
            settle_port(index, now);
        }
    }

    bool in_debug_domain(const Block* block) const {
        return block == &itm || block == &dwt || block == &fpb || block == &core_debug;
    }

    // The port index of a PORT or GPIO block, or nullopt.
    std::optional<unsigned> pin_block(const Block* block) const {
        for (unsigned index = 0; index < ports.size(); ++index) {
            if (block == ports[index] || block == gpios[index]) {
                return index;
            }
        }
        return std::nullopt;
    }

    models::Uart& uart(unsigned number) {
        const std::array<models::Uart*, 6> uarts{&uart0, &uart1, &uart2, &uart3, &uart4, &uart5};
        if (number >= uarts.size()) {
            throw std::out_of_range("no UART" + std::to_string(number) +
                                    ": the chip has UART0 to UART5");
        }
        return *uarts[number];
    }

    const models::Port* port(char letter) const {
        switch (letter) {
        case 'A':
            return &porta;
        case 'B':
            return &portb;
        case 'C':
            return &portc;
        case 'D':
            return &portd;
        case 'E':
            return &porte;
        default:
            return nullptr;
        }
    }

    ChipHost host;
    ChipSettings settings;
    Clocks clocks;
    ReferenceClocks references;
    models::Sim sim;
    models::Mc mc;
    models::Wdog wdog;
    models::Mcg mcg;
    models::Llwu llwu;
    models::Fmc fmc;
    PortPins pins; // before the PORT and GPIO models, which read it
    models::Port porta, portb, portc, portd, porte;
    models::Gpio gpioa, gpiob, gpioc, gpiod, gpioe;
    models::Uart uart0, uart1, uart2, uart3, uart4, uart5;
    models::Ftm ftm0, ftm1, ftm2;
    models::Pit pit;
    models::Lptmr lptmr;
    models::Osc osc;
    models::Rtc rtc;
    models::Mpu mpu;
    models::ScnScb scnscb;
    models::SysTick systick;
    models::Nvic nvic;
    models::SoftwareTrigger stir;
    models::Scb scb;
    models::Itm itm;
    models::Dwt dwt;
    models::Fpb fpb;
    models::CoreDebug core_debug;
    std::array<Mapping, 39> map;
    std::vector<std::unique_ptr<models::UnmodelledBlock>> unmodelled_models;
    std::vector<Mapping> unmodelled_map;
    std::set<std::pair<std::uint32_t, bool>> reported;         // holes reported as unimplemented
    std::array<std::vector<const Mapping*>, page_count> pages; // the blocks in each page
    std::array<models::Port*, PortPins::ports> ports;
    std::array<models::Gpio*, PortPins::ports> gpios;
    ClockOutputs outputs;
    FlashFetchRule fetch_rule;
    HistoryPolicy history;
};

Chip::Chip(ModelHost& host, const ChipSettings& settings, ExceptionControl& exceptions)
    : models_(std::make_unique<Models>(host, settings, exceptions)) {
    Models& m = *models_;
    m.history.limit = settings.history_limit;
    m.pins.follow(&m.history);
    for (unsigned uart = 0; uart < 6; ++uart) {
        m.uart(uart).follow(&m.history);
    }
    for (models::Ftm* ftm : {&m.ftm0, &m.ftm1, &m.ftm2}) {
        ftm->follow(&m.history);
    }
    m.outputs.follow(&m.history);
    m.uart3.keep_sent_bytes();
    reset();
}

Chip::~Chip() = default;

void Chip::reset(std::optional<ResetCause> cause) {
    Models& m = *models_;
    // The clock generator and dividers first: the other models reset into their clocks.
    m.mcg.reset();
    m.sim.reset();
    m.clocks = divide_clocks(m.mcg.mcgout_hz(), m.sim.clock_dividers());
    m.mc.set_reset_cause(cause);
    m.wdog.set_reset_cause(cause);
    m.rtc.set_reset_cause(cause);
    // The debug logic has a reset domain of its own: only a power-on (or
    // low-voltage) reset clears it; every other reset is the core's local reset.
    const bool power_on =
        !cause || *cause == ResetCause::power_on || *cause == ResetCause::low_voltage;
    for (const Mapping& mapping : m.map) {
        if (mapping.block != &m.mcg && mapping.block != &m.sim &&
            (power_on || !m.in_debug_domain(mapping.block))) {
            mapping.block->reset();
        }
    }
    m.references = m.reference_clocks();
    for (const auto& block : m.unmodelled_models) {
        block->reset();
    }
    if (!power_on) {
        m.core_debug.local_reset();
        m.dwt.clocks_changed(m.host.now()); // the reset brought the clocks back to FEI
    }
    m.fetch_rule.reset();
    m.pins.forget_inputs();
    m.settle_pins(m.host.now());
    m.host.earliest_due = m.next_update();
    m.outputs.record(m.host.now(), m.clocks, m.sim.options2(), m.sim.gate_open(Gate::flexbus));
}

namespace {

// Checks common to reads and writes; ok means: go ahead with `target`.
AccessStatus admit(ModelHost& host, const models::Sim& sim, const Target& target,
                   std::uint32_t address, unsigned width, bool write) {
    if (width != 1 && width != 2 && width != 4) {
        host.guest_error(std::to_string(width) + "-byte access at " + hex(address, 8));
        return AccessStatus::bus_fault;
    }
    if (address % width != 0) {
        host.guest_error("misaligned " + std::to_string(8 * width) + "-bit " +
                         (write ? "write" : "read") + " at " + hex(address, 8));
        return AccessStatus::bus_fault;
    }
    const Mapping& m = *target.mapping;
    if (m.gate && !sim.gate_open(*m.gate)) {
        std::string name = m.block->register_name(target.offset);
        host.guest_error(access_text(write, width, name.empty() ? hex(address, 8) : name) +
                         " with its clock gate " + models::Sim::gate_name(*m.gate) + " off");
        return AccessStatus::bus_fault;
    }
    return AccessStatus::ok;
}

// An address no model decodes: an access to the system space the models leave out
// is reported as unimplemented and goes on (a read gives 0); elsewhere nothing is there.
AccessStatus outside_the_models(ModelHost& host, std::uint32_t address, unsigned width,
                                bool write) {
    if (address >= Chip::system_base && address - Chip::system_base < Chip::system_size) {
        host.unimplemented(access_text(write, width, hex(address, 8)) + ": " +
                           system_space_name(address) + " is not modelled");
        return AccessStatus::ok;
    }
    return AccessStatus::unmapped;
}

// The (address, write) pairs already reported as unimplemented: once each is enough.
using Reported = std::set<std::pair<std::uint32_t, bool>>;

void report_hole(ModelHost& host, Reported& reported, const Block& block, std::uint32_t address,
                 std::uint32_t offset, unsigned width, bool write) {
    const std::string what = block.unmodelled_at(offset);
    if (what.empty()) {
        host.guest_error(access_text(write, width, hex(address, 8)) + ": " + block.name() +
                         " has no register there");
    } else if (reported.emplace(address, write).second) {
        host.unimplemented(access_text(write, width, what + " (" + hex(address, 8) + ")") +
                           ": the " + block.name() + " model leaves it out");
    }
}

void report_width(ModelHost& host, const models::Register& reg, const Block& block, unsigned width,
                  bool write) {
    host.guest_error(access_text(write, width, block.name() + "_" + std::string(reg.name)) + ": " +
                     block.name() + " registers are " + std::to_string(8 * reg.width) +
                     " bits wide");
}

// An access to a block k60sim does not model: a register reads its reset value
// and ignores writes; the first read and the first write of each are reported.
// Widths are judged as for the models; an offset with nothing there is a hole.
std::uint32_t access_unmodelled(ModelHost& host, Reported& reported, models::UnmodelledBlock& block,
                                std::uint32_t address, std::uint32_t offset, unsigned width,
                                bool write) {
    if (!block.exists_at(offset)) {
        report_hole(host, reported, block, address, offset, width, write);
        return 0;
    }
    if (const models::Register* reg = block.find(offset); reg && reg->width != width) {
        report_width(host, *reg, block, width, write);
    }
    if (block.first_access(offset, write)) {
        host.unimplemented(
            access_text(write, width, block.name_at(offset) + " (" + hex(address, 8) + ")") +
            ": the " + block.name() + " is not modelled");
    }
    return write ? 0 : block.read_bytes(offset, width);
}

} // namespace

namespace {

struct BitBandTarget {
    std::uint32_t address; // the access of the alias's width that holds the bit
    unsigned bit;          // within it
};

bool in_bit_band(std::uint32_t address) {
    return peripheral_bit_band.contains(address);
}

BitBandTarget bit_band_target(std::uint32_t alias, unsigned width) {
    const BitBandRegion::Bit bit = peripheral_bit_band.bit_of(alias);
    const std::uint32_t aligned = bit.byte & ~(width - 1);
    return {aligned, 8 * (bit.byte - aligned) + bit.bit};
}

} // namespace

AccessStatus Chip::read(std::uint32_t address, unsigned width, std::uint32_t& value) {
    Models& m = *models_;
    value = 0;
    if (in_bit_band(address) && (width == 1 || width == 2 || width == 4)) {
        const BitBandTarget target = bit_band_target(address, width);
        std::uint32_t word = 0;
        const AccessStatus status = read(target.address, width, word);
        value = (word >> target.bit) & 1;
        return status;
    }
    const Target target = m.decode(address);
    if (!target.mapping) {
        return outside_the_models(m.host, address, width, false);
    }
    const AccessStatus admitted = admit(m.host, m.sim, target, address, width, false);
    if (admitted != AccessStatus::ok) {
        return admitted;
    }
    if (models::UnmodelledBlock* unmodelled = target.mapping->unmodelled) {
        value = access_unmodelled(m.host, m.reported, *unmodelled, address, target.offset, width,
                                  false);
        return AccessStatus::ok;
    }
    m.update(m.host.now());
    Block& block = *target.mapping->block;
    const models::Register* reg = block.find(target.offset);
    if (!reg) {
        report_hole(m.host, m.reported, block, address, target.offset, width, false);
        return AccessStatus::ok;
    }
    if (width <= reg->width) {
        const unsigned shift = 8 * (target.offset - reg->offset);
        value = (block.read(reg->offset) >> shift) & models::all_lanes(width);
        if (width < reg->width && !target.mapping->narrow_access) {
            report_width(m.host, *reg, block, width, false);
        }
        return AccessStatus::ok;
    }
    report_width(m.host, *reg, block, width, false);
    for (unsigned at = 0; at < width; at += reg->width) {
        if (const models::Register* part = block.find(target.offset + at)) {
            value |= block.read(part->offset) << (8 * at);
        }
    }
    return AccessStatus::ok;
}

AccessStatus Chip::write(std::uint32_t address, unsigned width, std::uint32_t value) {
    Models& m = *models_;
    if (in_bit_band(address) && (width == 1 || width == 2 || width == 4)) {
        // The read-modify-write the bus makes: the other bits are written back
        // as read (a write-1-to-clear flag read as 1 is cleared, as on the chip).
        const BitBandTarget target = bit_band_target(address, width);
        std::uint32_t word = 0;
        const AccessStatus status = read(target.address, width, word);
        if (status != AccessStatus::ok) {
            return status;
        }
        return write(target.address, width, with_bit(word, target.bit, value));
    }
    const Target target = m.decode(address);
    if (!target.mapping) {
        return outside_the_models(m.host, address, width, true);
    }
    const AccessStatus admitted = admit(m.host, m.sim, target, address, width, true);
    if (admitted != AccessStatus::ok) {
        return admitted;
    }
    if (models::UnmodelledBlock* unmodelled = target.mapping->unmodelled) {
        access_unmodelled(m.host, m.reported, *unmodelled, address, target.offset, width, true);
        return AccessStatus::ok;
    }
    const Picoseconds now = m.host.now();
    m.update(now);
    Block& block = *target.mapping->block;
    const models::Register* reg = block.find(target.offset);
    if (!reg) {
        report_hole(m.host, m.reported, block, address, target.offset, width, true);
        return AccessStatus::ok;
    }
    const std::uint32_t access_prefetch_before = m.fmc.access_protection();
    if (width <= reg->width) {
        if (width < reg->width && !target.mapping->narrow_access) {
            report_width(m.host, *reg, block, width, true);
        }
        const unsigned shift = 8 * (target.offset - reg->offset);
        block.bus_write(reg->offset, value << shift, models::all_lanes(width) << shift);
    } else {
        report_width(m.host, *reg, block, width, true);
        for (unsigned at = 0; at < width; at += reg->width) {
            if (const models::Register* part = block.find(target.offset + at)) {
                block.bus_write(part->offset, (value >> (8 * at)) & models::all_lanes(part->width),
                                models::all_lanes(part->width));
            }
        }
    }
    if (&block == &m.fmc && reg->offset == models::Fmc::pfapr) {
        m.fetch_rule.access_protection_written(access_prefetch_before, m.fmc.access_protection());
    }
    if (const std::optional<unsigned> port = m.pin_block(&block)) {
        m.settle_port(*port, now);
    }
    if (&block == &m.sim && reg->offset <= models::Sim::clkdiv1 &&
        target.offset + width > models::Sim::clkdiv1) {
        m.fetch_rule.clock_dividers_written();
    }
    // The clocks come from the MCG and SIM_CLKDIV1; SIM_SOPT2 and SCGC7 select
    // the clock outputs.
    if (&block == &m.mcg || &block == &m.sim) {
        m.refresh_clocks(now, true);
    }
    if (&block == &m.mcg || &block == &m.sim || &block == &m.osc || &block == &m.rtc) {
        m.refresh_reference_clocks(now);
    }
    return AccessStatus::ok;
}

bool Chip::preset(std::uint32_t address, unsigned width, std::uint32_t value) {
    Models& m = *models_;
    const Target target = m.decode(address);
    if (!target.mapping || (width != 1 && width != 2 && width != 4)) {
        return false;
    }
    Block& block = *target.mapping->block;
    const models::Register* reg = block.find(target.offset);
    if (!reg) {
        return false;
    }
    if (width <= reg->width) {
        const unsigned shift = 8 * (target.offset - reg->offset);
        const std::uint32_t lanes = models::all_lanes(width) << shift;
        const std::uint32_t old = width == reg->width ? 0 : block.read(reg->offset);
        block.preset(reg->offset, (old & ~lanes) | ((value << shift) & lanes));
    } else {
        for (unsigned at = 0; at < width; at += reg->width) {
            if (const models::Register* part = block.find(target.offset + at)) {
                block.preset(part->offset, (value >> (8 * at)) & models::all_lanes(part->width));
            }
        }
    }
    // Presets of the clock registers show in the clocks, without a limit check.
    m.refresh_clocks(m.host.now(), false);
    m.refresh_reference_clocks(m.host.now());
    return true;
}

std::string Chip::register_name(std::uint32_t address) const {
    if (in_bit_band(address)) {
        const BitBandTarget bit = bit_band_target(address, 1);
        const Target target = models_->decode(bit.address);
        const models::Register* reg =
            target.mapping ? target.mapping->block->find(target.offset) : nullptr;
        if (!reg) {
            return {};
        }
        return target.mapping->block->register_name(target.offset) + " bit " +
               std::to_string(8 * (target.offset - reg->offset) + bit.bit) + " (bit-band)";
    }
    const Target target = models_->decode(address);
    return target.mapping ? target.mapping->block->register_name(target.offset) : std::string();
}

void Chip::update(Picoseconds now) {
    models_->update(now);
}

Picoseconds Chip::next_update() const {
    return models_->next_update();
}

Clocks Chip::clocks() const {
    return models_->clocks;
}

bool Chip::flash_fetch_forbidden() const {
    return models_->fetch_rule.forbidden();
}

bool Chip::read_is_steady(std::uint32_t address, unsigned width) const {
    const Models& m = *models_;
    const Target target = m.decode(address);
    if (!target.mapping || (target.mapping->gate && !m.sim.gate_open(*target.mapping->gate))) {
        return false;
    }
    if (const models::UnmodelledBlock* unmodelled = target.mapping->unmodelled) {
        return unmodelled->exists_at(target.offset);
    }
    const Block& block = *target.mapping->block;
    const models::Register* reg = block.find(target.offset);
    return reg && reg->offset == target.offset && reg->width == width &&
           block.read_is_steady(reg->offset);
}

std::string Chip::never_changes(std::uint32_t address, std::uint32_t value) const {
    const Target target = models_->decode(address);
    if (!target.mapping) {
        return {};
    }
    const Block& block = *target.mapping->block;
    const models::Register* reg = block.find(target.offset);
    if (!reg) {
        return {};
    }
    const unsigned shift = 8 * (target.offset - reg->offset);
    return block.never_changes(reg->offset, value << shift);
}

bool Chip::timer_interrupt_armed() const {
    const Models& m = *models_;
    return m.systick.interrupt_armed() || m.pit.interrupt_armed() || m.lptmr.interrupt_armed() ||
           m.rtc.interrupt_armed() || m.ftm0.interrupt_armed() || m.ftm1.interrupt_armed() ||
           m.ftm2.interrupt_armed();
}

const std::vector<UartChar>& Chip::uart_chars(unsigned uart) const {
    return models_->uart(uart).characters();
}

const std::vector<UartChar>& Chip::uart_received(unsigned uart) const {
    return models_->uart(uart).received();
}

const std::vector<std::uint8_t>& Chip::console_bytes() const {
    return models_->uart3.sent_bytes();
}

std::optional<Picoseconds> Chip::uart_first_sent(unsigned uart) const {
    return models_->uart(uart).first_sent();
}

void Chip::send_to_uart(unsigned uart, const std::vector<std::uint8_t>& bytes, Picoseconds at) {
    models_->uart(uart).receive(bytes, at);
}

void Chip::set_uart_line_open(unsigned uart, bool open) {
    models_->uart(uart).set_line_open(open);
}

double Chip::uart_baud(unsigned uart) const {
    static constexpr std::array gates{Gate::uart0, Gate::uart1, Gate::uart2,
                                      Gate::uart3, Gate::uart4, Gate::uart5};
    const models::Uart& model = models_->uart(uart);
    return models_->sim.gate_open(gates[uart]) ? model.baud() : 0.0;
}

unsigned Chip::pin_function(Pin pin) const {
    const models::Port* port = models_->port(pin.port);
    return port ? port->pin_function(pin.number) : 0;
}

PwmReport Chip::pwm() const {
    const models::Ftm::Pwm channel = models_->ftm0.channel0();
    PwmReport report;
    report.running = channel.running;
    report.period_ticks = channel.period_ticks;
    report.high_ticks = channel.high_ticks;
    if (channel.running && channel.period_ticks != 0) {
        report.frequency_hz =
            static_cast<double>(channel.counter_hz) / static_cast<double>(channel.period_ticks);
        report.duty =
            static_cast<double>(channel.high_ticks) / static_cast<double>(channel.period_ticks);
    }
    return report;
}

std::vector<PinEdge> Chip::pin_edges(Pin pin, Picoseconds from, Picoseconds to) const {
    const Models& m = *models_;
    if (from >= to) {
        return {};
    }
    const unsigned function = pin_function(pin);
    if (pin == Pin{'C', 1} && function == 4) {
        return m.ftm0.channel0_edges(from, to);
    }
    if (pin == Pin{'C', 17} && function == 3) {
        return m.uart3.line_edges(from, to);
    }
    if (pin == Pin{'C', 16} && function == 3) {
        return m.uart3.receive_line_edges(from, to);
    }
    if (pin == Pin{'A', 6} && function == 7) {
        return m.outputs.trace_clock_edges(from, to);
    }
    if (pin == Pin{'C', 3} && function == 5) {
        return m.outputs.clkout_edges(from, to);
    }
    if (!PortPins::port_index(pin.port) || pin.number >= PortPins::pins_per_port) {
        return {};
    }
    return m.pins.edges(pin, from, to);
}

void Chip::hold_pin(Pin pin, Picoseconds at, std::optional<bool> level) {
    models_->pins.hold_from_outside(pin, at, level);
    models_->host.request_update_at(at);
}

const std::vector<PinState>& Chip::pin_history(Pin pin) const {
    return models_->pins.history(pin);
}

const PinPast& Chip::pin_past(Pin pin) const {
    return models_->pins.past(pin);
}

void Chip::set_history_limit(std::size_t limit) {
    models_->history.limit = limit;
}

void Chip::keep_history_from(std::function<Picoseconds(Picoseconds now)> needed_from) {
    models_->history.needed_from = std::move(needed_from);
}

std::size_t Chip::history_entries() const {
    Models& m = *models_;
    std::size_t entries = m.pins.history_entries() + m.ftm0.history_entries() +
                          m.ftm1.history_entries() + m.ftm2.history_entries() +
                          m.outputs.history_entries();
    for (unsigned uart = 0; uart < 6; ++uart) {
        entries += m.uart(uart).history_entries();
    }
    return entries;
}

} // namespace k60sim
