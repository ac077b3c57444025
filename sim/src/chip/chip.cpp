// The chip: its models at their addresses, composed.
//
// Decoding, widths, bit-band, holes and unmodelled blocks: chip/bus.hpp. The
// SCS page 0xE000E000-0xE000EFFF holds ICTR and ACTLR (0xE000E000), SysTick
// (0xE000E010), the NVIC (0xE000E100, STIR at 0xE000EF00) and the SCB
// (0xE000ED00), all views of the core's exception state, and CoreDebug
// (0xE000EDF0). The debug space 0xE0000000-0xE0003FFF holds the ITM
// (0xE0000000), the DWT (0xE0001000) and the FPB (0xE0002000), a page each; its
// last page is reserved and unmapped, as is the rest of 0xE0000000-0xE00FFFFF
// outside the SCS page (the TPIU at 0xE0040000 and the ETM at 0xE0041000
// included).
//
// Effects between blocks are declared with each block's mapping: a write of
// FMC_PFAPR or SIM_CLKDIV1 reaches the flash fetch rule, a write of a PORT or
// GPIO block settles its port's pins, a write of the MCG or SIM recomputes the
// clocks, and one of the MCG, SIM, OSC or RTC the reference clocks.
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

#include "chip/bus.hpp"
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
#include "k60sim/console_uart.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

namespace k60sim {

using models::Block;
using models::Gate;

namespace {

bool same_clocks(const Clocks& a, const Clocks& b) {
    return a.mcgout_hz == b.mcgout_hz && a.core_hz == b.core_hz && a.bus_hz == b.bus_hz &&
           a.flexbus_hz == b.flexbus_hz && a.flash_hz == b.flash_hz;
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

// A pin that carries a peripheral's signal while its PCR MUX selects it: its
// level changes come from the signal's own history.
struct PinSignal {
    Pin pin;
    unsigned function; // PCR MUX
    bool rest_level;   // before its first change: a UART line idles high
    std::function<std::vector<PinEdge>(Picoseconds from, Picoseconds to)> edges;
};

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
        // The map, in the order in which the blocks are reset, updated and told
        // of clock changes.
        const auto settles = [this](unsigned port) {
            return [this, port](const BlockWrite& write) { settle_port(port, write.now); };
        };
        const Mapping mappings[] = {
            {0x4000D000, 0x1000, &mpu, Gate::mpu},
            {0x4001F000, 0x1000, &fmc, std::nullopt, false,
             [this](const BlockWrite& write) {
                 if (write.register_offset == models::Fmc::pfapr) {
                     fetch_rule.access_protection_written(write.before, fmc.access_protection());
                 }
             }},
            {0x40037000, 0x1000, &pit, Gate::pit},
            {0x40038000, 0x1000, &ftm0, Gate::ftm0},
            {0x40039000, 0x1000, &ftm1, Gate::ftm1},
            {0x4003D000, 0x1000, &rtc, Gate::rtc, false,
             [this](const BlockWrite& write) { refresh_reference_clocks(write.now); }},
            {0x40040000, 0x1000, &lptmr, Gate::lptmr},
            {0x40047000, 0x2000, &sim, std::nullopt, false,
             [this](const BlockWrite& write) {
                 if (write.register_offset <= models::Sim::clkdiv1 &&
                     write.offset + write.width > models::Sim::clkdiv1) {
                     fetch_rule.clock_dividers_written();
                 }
                 // SIM_CLKDIV1 divides the clocks; SIM_SOPT2 and SCGC7 select the outputs.
                 refresh_clocks(write.now, true);
                 refresh_reference_clocks(write.now);
             }},
            {0x40049000, 0x1000, &porta, Gate::porta, false, settles(0)},
            {0x4004A000, 0x1000, &portb, Gate::portb, false, settles(1)},
            {0x4004B000, 0x1000, &portc, Gate::portc, false, settles(2)},
            {0x4004C000, 0x1000, &portd, Gate::portd, false, settles(3)},
            {0x4004D000, 0x1000, &porte, Gate::porte, false, settles(4)},
            {0x40052000, 0x1000, &wdog, std::nullopt},
            {0x40064000, 0x1000, &mcg, std::nullopt, false,
             [this](const BlockWrite& write) {
                 refresh_clocks(write.now, true);
                 refresh_reference_clocks(write.now);
             }},
            {0x40065000, 0x1000, &osc, std::nullopt, false,
             [this](const BlockWrite& write) { refresh_reference_clocks(write.now); }},
            {0x4006A000, 0x1000, &uart0, Gate::uart0},
            {0x4006B000, 0x1000, &uart1, Gate::uart1},
            {0x4006C000, 0x1000, &uart2, Gate::uart2},
            {0x4006D000, 0x1000, &uart3, Gate::uart3},
            {0x4007C000, 0x1000, &llwu, Gate::llwu},
            {0x4007E000, 0x1000, &mc, std::nullopt},
            {0x400B8000, 0x1000, &ftm2, Gate::ftm2},
            {0x400EA000, 0x1000, &uart4, Gate::uart4},
            {0x400EB000, 0x1000, &uart5, Gate::uart5},
            {0x400FF000, 0x40, &gpioa, std::nullopt, false, settles(0)},
            {0x400FF040, 0x40, &gpiob, std::nullopt, false, settles(1)},
            {0x400FF080, 0x40, &gpioc, std::nullopt, false, settles(2)},
            {0x400FF0C0, 0x40, &gpiod, std::nullopt, false, settles(3)},
            {0x400FF100, 0x40, &gpioe, std::nullopt, false, settles(4)},
            {scnscb_base, 0x10, &scnscb, std::nullopt, true},
            {systick_base, 0x10, &systick, std::nullopt, true},
            {nvic_base, nvic_size, &nvic, std::nullopt, true},
            {stir_base, 4, &stir, std::nullopt, true},
            {scb_base, scb_size, &scb, std::nullopt, true},
            {core_debug_base, 0x10, &core_debug, std::nullopt, true},
            {itm_base, debug_block_size, &itm, std::nullopt, true},
            {dwt_base, debug_block_size, &dwt, std::nullopt},
            {fpb_base, debug_block_size, &fpb, std::nullopt},
        };
        for (const Mapping& mapping : mappings) {
            bus.map(mapping);
            blocks.push_back(mapping.block);
        }
        ports = {&porta, &portb, &portc, &portd, &porte};
        gpios = {&gpioa, &gpiob, &gpioc, &gpiod, &gpioe};
        // The blocks k60sim does not model, apart from the models: they have no
        // time, clocks or pins to keep up.
        for (const models::UnmodelledBlockInfo& info : unmodelled_blocks()) {
            unmodelled_models.push_back(std::make_unique<models::UnmodelledBlock>(host, info));
            models::UnmodelledBlock* block = unmodelled_models.back().get();
            bus.map({info.base, info.size, block, info.gate, false, {}, block});
        }
        signals = {{
            {{'C', 1},
             4,
             false,
             [this](Picoseconds from, Picoseconds to) { return ftm0.channel0_edges(from, to); }},
            {{'C', 17},
             3,
             true,
             [this](Picoseconds from, Picoseconds to) { return uart3.line_edges(from, to); }},
            {{'C', 16},
             3,
             true,
             [this](Picoseconds from, Picoseconds to) {
                 return uart3.receive_line_edges(from, to);
             }},
            {{'A', 6},
             7,
             false,
             [this](Picoseconds from, Picoseconds to) {
                 return outputs.trace_clock_edges(from, to);
             }},
            {{'C', 3},
             5,
             false,
             [this](Picoseconds from, Picoseconds to) { return outputs.clkout_edges(from, to); }},
        }};
    }

    Picoseconds next_update() const {
        Picoseconds next = pins.next_outside_change().value_or(never);
        for (const Block* block : blocks) {
            next = std::min(next, block->next_update());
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
        for (Block* block : blocks) {
            updated = block->update_if_due(now) || updated;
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
            for (Block* block : blocks) {
                block->clocks_changed(now);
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

    // The signal `pin` carries now, if its PCR selects one.
    const PinSignal* signal_on(Pin pin) const {
        const models::Port* pins_port = port(pin.port);
        const unsigned function = pins_port ? pins_port->pin_function(pin.number) : 0;
        for (const PinSignal& signal : signals) {
            if (signal.pin == pin && signal.function == function) {
                return &signal;
            }
        }
        return nullptr;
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
    std::vector<std::unique_ptr<models::UnmodelledBlock>> unmodelled_models;
    Bus bus{host, sim, [this] { update(host.now()); }};
    std::vector<Block*> blocks; // the models, in the map's order
    // The pins that carry a peripheral's signal while their PCR MUX selects it.
    std::array<PinSignal, 5> signals;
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
    m.uart(console_uart).keep_sent_bytes();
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
    for (Block* block : m.blocks) {
        if (block != &m.mcg && block != &m.sim && (power_on || !m.in_debug_domain(block))) {
            block->reset();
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

AccessStatus Chip::read(std::uint32_t address, unsigned width, std::uint32_t& value) {
    return models_->bus.read(address, width, value);
}

AccessStatus Chip::write(std::uint32_t address, unsigned width, std::uint32_t value) {
    return models_->bus.write(address, width, value);
}

bool Chip::preset(std::uint32_t address, unsigned width, std::uint32_t value) {
    Models& m = *models_;
    if (!m.bus.preset(address, width, value)) {
        return false;
    }
    // Presets of the clock registers show in the clocks, without a limit check.
    m.refresh_clocks(m.host.now(), false);
    m.refresh_reference_clocks(m.host.now());
    return true;
}

std::string Chip::register_name(std::uint32_t address) const {
    return models_->bus.register_name(address);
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

bool Chip::flash_fetch_rule_armed() const {
    return models_->fetch_rule.armed();
}

bool Chip::read_is_steady(std::uint32_t address, unsigned width) const {
    return models_->bus.read_is_steady(address, width);
}

std::string Chip::never_changes(std::uint32_t address, std::uint32_t value) const {
    return models_->bus.never_changes(address, value);
}

std::string Chip::awaited_event() const {
    Models& m = *models_;
    if (m.wdog.timeout_ahead()) {
        return "the watchdog's timeout, which resets the chip";
    }
    if (m.pins.next_outside_change()) {
        return "a pin the board holds (a button) to change";
    }
    for (unsigned uart = 0; uart < 6; ++uart) {
        if (m.uart(uart).input_ahead()) {
            return "input on UART" + std::to_string(uart) + "'s receive line";
        }
    }
    if (m.systick.interrupt_armed() || m.pit.interrupt_armed() || m.lptmr.interrupt_armed() ||
        m.rtc.interrupt_armed() || m.ftm0.interrupt_armed() || m.ftm1.interrupt_armed() ||
        m.ftm2.interrupt_armed()) {
        return "a timer's interrupt";
    }
    return {};
}

const std::vector<UartChar>& Chip::uart_chars(unsigned uart) const {
    return models_->uart(uart).characters();
}

const std::vector<UartChar>& Chip::uart_received(unsigned uart) const {
    return models_->uart(uart).received();
}

const std::vector<std::uint8_t>& Chip::console_bytes() const {
    return models_->uart(console_uart).sent_bytes();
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

UartInputFate Chip::uart_input_fate(unsigned uart) const {
    return models_->uart(uart).input_fate();
}

std::pair<std::size_t, std::size_t> Chip::finish_uart_transmission(unsigned uart) {
    models::Uart& model = models_->uart(uart);
    const std::size_t sent = model.finish_transmission();
    return {sent, model.transmit_backlog()};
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
    if (const PinSignal* signal = m.signal_on(pin)) {
        return signal->edges(from, to);
    }
    if (!PortPins::port_index(pin.port) || pin.number >= PortPins::pins_per_port) {
        return {};
    }
    return m.pins.edges(pin, from, to);
}

bool Chip::pin_level(Pin pin, Picoseconds now) const {
    const PinSignal* signal = models_->signal_on(pin);
    if (!signal) {
        return PortPins::port_index(pin.port) && pin.number < PortPins::pins_per_port &&
               models_->pins.level(pin);
    }
    // A signal's edges say its level only where it changes: look back over
    // windows that double until one holds a change; with none since power-on
    // the signal is at rest.
    const Picoseconds to = now + 1;
    for (Picoseconds span = microseconds(1);; span *= 2) {
        const Picoseconds from = to > span ? to - span : 0;
        const std::vector<PinEdge> edges = signal->edges(from, to);
        if (!edges.empty()) {
            return edges.back().level;
        }
        if (from == 0) {
            return signal->rest_level;
        }
    }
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
