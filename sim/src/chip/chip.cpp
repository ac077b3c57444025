// Composition of the chip's models: address decoding, clock gates, widths,
// the clock tree and the chip rules.
#include "chip/chip.hpp"

namespace k60sim {

struct Chip::Models {
    Models(ModelHost& host_in, const ChipSettings& settings_in) : host(host_in), settings(settings_in) {}
    ModelHost& host;
    ChipSettings settings;
    std::vector<UartChar> no_chars;
    std::uint32_t vtor = 0;
};

Chip::Chip(ModelHost& host, const ChipSettings& settings)
    : models_(std::make_unique<Models>(host, settings)) {}

Chip::~Chip() = default;

void Chip::reset(std::optional<ResetCause>) { models_->vtor = 0; }

AccessStatus Chip::read(std::uint32_t, unsigned, std::uint32_t& value) {
    value = 0;
    return AccessStatus::unmapped;
}

AccessStatus Chip::write(std::uint32_t, unsigned, std::uint32_t) { return AccessStatus::unmapped; }

bool Chip::preset(std::uint32_t, unsigned, std::uint32_t) { return false; }

std::string Chip::register_name(std::uint32_t) const { return {}; }

void Chip::update(Picoseconds) {}

Clocks Chip::clocks() const { return {}; }

bool Chip::flash_fetch_forbidden() const { return false; }

std::string Chip::never_changes(std::uint32_t, std::uint32_t) const { return {}; }

std::uint32_t Chip::vtor() const { return models_->vtor; }

void Chip::set_active_exception(unsigned) {}

const std::vector<UartChar>& Chip::uart_chars(unsigned) const { return models_->no_chars; }

double Chip::uart_baud(unsigned) const { return 0; }

unsigned Chip::pin_function(Pin) const { return 0; }

PwmReport Chip::pwm() const { return {}; }

std::vector<PinEdge> Chip::pin_edges(Pin, Picoseconds, Picoseconds) const { return {}; }

} // namespace k60sim
