// The application's interrupt handlers: the vector table module asks isr_handler
// for each vector number and installs default_isr wherever it returns nullptr.
#pragma once

#include "vectors.h"

// The PWM demonstration runs on the timer alone and handles no interrupt.
consteval vector_handler isr_handler(uint32) {
    return nullptr;
}
