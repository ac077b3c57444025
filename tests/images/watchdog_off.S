@ The watchdog runs from reset and resets the chip at its timeout (about
@ 1.2 s on the reset clocks): an image that is to idle calls this first. The
@ unlock sequence, then WDOGEN clear, as the manual orders it. Uses r0, r1.
    .syntax unified
    .thumb
    .text
    .thumb_func
    .global watchdog_off
watchdog_off:
    ldr r0, =0x4005200E         @ WDOG_UNLOCK
    movw r1, #0xC520
    strh r1, [r0]
    movw r1, #0xD928
    strh r1, [r0]
    movw r1, #0x01D2            @ WDOG_STCTRLH (0x40052000): its reset value, WDOGEN clear
    strh r1, [r0, #-0xE]
    bx lr
