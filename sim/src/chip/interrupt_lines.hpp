// The K60's interrupt lines into the NVIC: the IRQ number of each source
// (exception number = 16 + line). Peripherals drive these as level signals.
#pragma once

namespace k60sim::irq {

constexpr unsigned line_count = 95; // lines 0-94 are wired

constexpr unsigned watchdog = 22;
constexpr unsigned uart_status(unsigned uart) {
    return 45 + 2 * uart;
}
constexpr unsigned uart_error(unsigned uart) {
    return 46 + 2 * uart;
}
constexpr unsigned ftm(unsigned timer) {
    return 62 + timer;
}
constexpr unsigned rtc_alarm = 66;   // TIF, TOF, TAF with their enables
constexpr unsigned rtc_seconds = 67; // a pulse per second
constexpr unsigned pit(unsigned channel) {
    return 68 + channel;
}
constexpr unsigned mcg = 84;
constexpr unsigned low_power_timer = 85;
constexpr unsigned port(char letter) {
    return 87 + static_cast<unsigned>(letter - 'A');
}
constexpr unsigned software = 94;

} // namespace k60sim::irq
