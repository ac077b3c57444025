// Watchdog driver.
#include "wdog.h"
#include "arm_cm4.h"
#include "common.h"

extern "C" void wdog_unlock(void) {
    // The two key writes must follow each other within a few bus cycles, so no
    // interrupt may come between them.
    disable_interrupts();
    WDOG_UNLOCK = WDOG_UNLOCK_KEY1;
    WDOG_UNLOCK = WDOG_UNLOCK_KEY2;
    enable_interrupts();
}

extern "C" void wdog_disable(void) {
    wdog_unlock();
    WDOG_STCTRLH = static_cast<uint16>(WDOG_STCTRLH & ~WDOG_STCTRLH_WDOGEN.mask());
}
