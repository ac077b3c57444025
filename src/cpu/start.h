// The boot path: the reset entry, the boot function and the identification report.
#pragma once

extern "C" {

// Reset entry (crt0): clears R0 to R12, enables interrupts and calls start. Its
// idle loop __done is reached only if start returns.
void __startup(void);

// Brings the platform up in its fixed order, reports the reset causes and the chip,
// and enters the application. Never returns.
void start(void);

// Prints the chip's family, package, silicon revision, program-flash and RAM size.
void cpu_indentify(void);

// The application (Orvane).
void main(void);
}
