// The application: a greeting on the console, then an edge-aligned PWM signal on
// PTC1 from FTM0 channel 0, which the timer keeps producing on its own.
#include "common.h"
#include "start.h"

extern "C" {

// Programs FTM0 channel 0 for edge-aligned, high-true PWM on PTC1: a period of
// u32Period + 1 bus clock ticks, of which u32Duty are high. Both values are
// written as given.
void vfnFTMEdgeAligned(uint32 u32Period, uint32 u32Duty);
}

extern "C" void main(void) {
    printf("\nHello World!!\n");
    vfnFTMEdgeAligned(4, 2);
    for (;;) {
    }
}

extern "C" void vfnFTMEdgeAligned(uint32 u32Period, uint32 u32Duty) {
    SIM_SCGC6 = SIM_SCGC6 | SIM_SCGC6_FTM0.mask();
    PORTC_PCR1 = PORT_PCR_MUX.place(4); // FTM0_CH0
    FTM0_MOD = u32Period;
    FTM0_C0SC = FTM_CnSC_MSB.mask() | FTM_CnSC_ELSB.mask(); // edge-aligned, high-true
    FTM0_C0V = u32Duty;
    // The clock source goes last: the counter starts only once period, mode and
    // duty are in place. System clock (the bus clock here), divide by 1.
    FTM0_SC = FTM_SC_CLKS.place(1) | FTM_SC_PS.place(0);
}
