// A ModelHost that passes every call on to another: the base of the chip's
// layers between the blocks and the machine, each of which overrides what it
// keeps track of.
#pragma once

#include "chip/model_host.hpp"

namespace k60sim {

class ForwardingHost : public ModelHost {
  public:
    explicit ForwardingHost(ModelHost& next) : next_(next) {}

    Picoseconds now() const override { return next_.now(); }
    void request_update_at(Picoseconds when) override { next_.request_update_at(when); }
    void guest_error(std::string_view text) override { next_.guest_error(text); }
    void unimplemented(std::string_view text) override { next_.unimplemented(text); }
    void rule_broken(std::string_view text) override { next_.rule_broken(text); }
    void chip_reset(ResetCause cause) override { next_.chip_reset(cause); }
    void set_interrupt_line(unsigned line, bool high) override {
        next_.set_interrupt_line(line, high);
    }

  private:
    ModelHost& next_;
};

} // namespace k60sim
