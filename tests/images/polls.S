@ Polls for the skip-ahead rule. Reset opens UART3 at a slow rate (a character
@ takes about 760 us at the reset clocks) and starts FTM0 on the bus clock / 128,
@ then idles. The tests call one function each: the same wait for UART3's TC, as
@ a pure poll and with something in each pass that makes passes differ or gives
@ the read a value that changes with time, not at the chip's updates.
    .syntax unified
    .thumb

#include "vector_table.inc"
#include "counting_handler.inc"

    .bss
    .balign 4
    .global pass_count
pass_count:    .space 4     @ send_and_count_in_ram's passes

    .text
    .thumb_func
    .global reset_entry
reset_entry:
    bl watchdog_off
    ldr r0, =0x40048034         @ SIM_SCGC4: UART3's clock gate (bit 13)
    ldr r1, [r0]
    orr r1, r1, #0x2000
    str r1, [r0]
    ldr r0, =0x4006D000         @ UART3
    movs r1, #100
    strb r1, [r0, #1]           @ BDL: SBR 100
    movs r1, #0x08
    strb r1, [r0, #3]           @ C2: TE
    ldr r0, =0x4004803C         @ SIM_SCGC6: FTM0's clock gate (bit 24)
    ldr r1, [r0]
    orr r1, r1, #0x01000000
    str r1, [r0]
    ldr r0, =0x40038000         @ FTM0
    ldr r1, =0xFFFF
    str r1, [r0, #8]            @ MOD
    movs r1, #0x0F
    str r1, [r0, #0]            @ SC: CLKS system clock, PS divide by 128
    .global idle_loop
idle_loop:
    b idle_loop

@ Sends r0 on UART3 and waits for TC: a pure poll.
    .thumb_func
    .global send_and_wait
send_and_wait:
    ldr r1, =0x4006D000
    strb r0, [r1, #7]           @ D
1:  ldrb r2, [r1, #4]           @ S1
    lsls r2, r2, #25            @ TC (bit 6) into the sign
    bpl 1b
    .global send_and_wait_done
send_and_wait_done:
    bx lr

@ The same wait with SysTick interrupting every 1000 core cycles.
    .thumb_func
    .global send_and_wait_ticking
send_and_wait_ticking:
    ldr r1, =999
    start_systick
    b send_and_wait

@ The same wait, counting its passes in r0: no two passes start alike.
    .thumb_func
    .global send_and_count
send_and_count:
    ldr r1, =0x4006D000
    strb r0, [r1, #7]
    movs r0, #0
1:  adds r0, #1
    ldrb r2, [r1, #4]
    lsls r2, r2, #25
    bpl 1b
    bx lr

@ The same wait, counting its passes in RAM (`load` and `store` at `address`,
@ r2 = 0 for a register offset): the registers repeat, memory does not.
    .macro send_and_count_in_ram name, load, store, address
    .thumb_func
    .global \name
\name:
    ldr r1, =0x4006D000
    strb r0, [r1, #7]
    ldr r3, =pass_count
    movs r0, #0
    str r0, [r3]
1:  movs r2, #0
    \load r0, \address
    adds r0, #1
    \store r0, \address
    movs r0, #0
    ldrb r2, [r1, #4]
    lsls r2, r2, #25
    bpl 1b
    ldr r0, [r3]
    bx lr
    .endm

    send_and_count_in_ram send_and_count_in_ram, ldr, str, "[r3]"
    send_and_count_in_ram send_and_count_str, ldr, str, "[r3, r2]"
    send_and_count_in_ram send_and_count_strh, ldrh, strh, "[r3, r2]"
    send_and_count_in_ram send_and_count_strb, ldrb, strb, "[r3, r2]"
    send_and_count_in_ram send_and_count_str_w, ldr.w, str.w, "[r3, r2]"
    send_and_count_in_ram send_and_count_strh_w, ldrh.w, strh.w, "[r3, r2]"
    send_and_count_in_ram send_and_count_strb_w, ldrb.w, strb.w, "[r3, r2]"

@ The same wait, writing UART3_MA1 in each pass.
    .thumb_func
    .global send_and_write
send_and_write:
    ldr r1, =0x4006D000
    strb r0, [r1, #7]
    movs r3, #0
1:  strb r3, [r1, #8]           @ MA1
    ldrb r2, [r1, #4]
    lsls r2, r2, #25
    bpl 1b
    bx lr

@ Waits for FTM0_CNT to move on: its value changes with time, with no update
@ of the chip in between. Returns the new count.
    .thumb_func
    .global wait_counter_tick
wait_counter_tick:
    ldr r1, =0x40038000
    ldr r0, [r1, #4]            @ CNT
1:  ldr r2, [r1, #4]
    cmp r2, r0
    beq 1b
    mov r0, r2
    bx lr
