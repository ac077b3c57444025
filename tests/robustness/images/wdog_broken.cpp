// The firmware with a broken watchdog unlock on its first boot: the second key
// word is wrong, which the chip answers with a watchdog reset. After that reset
// (MC_SRSL names the watchdog) the firmware's own wdog_disable runs and the boot
// goes on as usual, so that its banner reports the cause.
#include "common.h"
#include "wdog.h"

extern "C" void __real_wdog_disable(void);

extern "C" void __wrap_wdog_disable(void) {
    constexpr uint8 SRSL_WDOG = 0x20; // MC_SRSL bit 5: the last reset was the watchdog's
    if ((MC_SRSL & SRSL_WDOG) == 0) {
        WDOG_UNLOCK = WDOG_UNLOCK_KEY1;
        WDOG_UNLOCK = static_cast<uint16>(~WDOG_UNLOCK_KEY2);
        for (;;) {
        }
    }
    __real_wdog_disable();
}
