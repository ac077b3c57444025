// Cortex-M4 core helpers.
#include "arm_cm4.h"

extern "C" void write_vtor(int vtor) {
    SCB_VTOR = static_cast<uint32>(vtor);
}
