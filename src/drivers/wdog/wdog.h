// Watchdog driver: the firmware never refreshes the watchdog, it switches it off.
#pragma once

extern "C" {

// Opens the watchdog's registers for one reconfiguration. Leaves interrupts enabled.
void wdog_unlock(void);

// Unlocks the watchdog and clears its enable bit.
void wdog_disable(void);
}
