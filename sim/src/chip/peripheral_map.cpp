// The blocks of the K60's peripheral space that k60sim does not model.
//
// AIPS-Lite bridge 0 holds 0x40000000-0x4007FFFF, bridge 1 0x40080000-0x400FFFFF,
// one 4 KB slot per block (DMA takes two: its control registers and its
// transfer control descriptors). The blocks modelled elsewhere (SIM, MC, WDOG,
// MCG, OSC, LLWU, FMC, MPU, PIT, LPTMR, RTC, the PORTs, the UARTs, FTM0-FTM2,
// GPIO) are not here; the chip refuses a map in which two blocks overlap. Reset values of 0 also stand
// for the registers whose reset value the manual leaves undefined (the TCDs,
// data registers, factory trims).
#include "chip/peripheral_map.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <stdexcept>
#include <vector>

namespace k60sim {

using models::Gate;
using models::Register;
using models::RegisterArea;
using models::UnmodelledBlockInfo;

namespace {

// `count` copies of `layout`, the first at `offset`, one every `stride` bytes;
// a '#' in a register name stands for the copy's number, from `first_number` on.
struct Repeat {
    std::span<const Register> layout;
    std::uint32_t offset = 0;
    unsigned count = 1;
    std::uint32_t stride = 0;
    unsigned first_number = 0;
};

struct Declaration {
    std::string_view name;
    std::uint32_t base;
    std::uint32_t size;
    std::optional<Gate> gate;
    std::span<const Repeat> registers;
    std::span<const RegisterArea> areas = {};
};

constexpr std::uint32_t slot = 0x1000;

// AIPS0 and AIPS1: master privileges and the access control of every slot.
constexpr std::array aips{
    Register{0x00, 4, "MPRA", 0x77700000},  Register{0x20, 4, "PACRA", 0x50004000},
    Register{0x24, 4, "PACRB", 0x44444444}, Register{0x28, 4, "PACRC", 0x44444444},
    Register{0x2C, 4, "PACRD", 0x44444444}, Register{0x40, 4, "PACRE", 0x44444444},
    Register{0x44, 4, "PACRF", 0x44444444}, Register{0x48, 4, "PACRG", 0x44444444},
    Register{0x4C, 4, "PACRH", 0x44444444}, Register{0x50, 4, "PACRI", 0x44444444},
    Register{0x54, 4, "PACRJ", 0x44444444}, Register{0x58, 4, "PACRK", 0x44444444},
    Register{0x5C, 4, "PACRL", 0x44444444}, Register{0x60, 4, "PACRM", 0x44444444},
    Register{0x64, 4, "PACRN", 0x44444444}, Register{0x68, 4, "PACRO", 0x44444444},
    Register{0x6C, 4, "PACRP", 0x44444444},
};
constexpr std::array aips_registers{Repeat{aips}};

// AXBS, the crossbar switch: a priority and a control register per slave port
// (0-4), a general purpose control register per master (0-5).
constexpr std::array axbs_slave{
    Register{0x00, 4, "PRS#", 0x76543210},
    Register{0x10, 4, "CRS#", 0},
};
constexpr std::array axbs_master{Register{0x00, 4, "MGPCR#", 0}};
constexpr std::array axbs_registers{
    Repeat{axbs_slave, 0x000, 5, 0x100},
    Repeat{axbs_master, 0x800, 6, 0x100},
};

// DMA, the eDMA controller with 16 channels: the control registers, the channel
// priorities (DCHPRI3 first in each word, reset to the channel's number), and
// a transfer control descriptor of 32 bytes per channel from 0x1000.
constexpr std::array dma_control{
    Register{0x000, 4, "CR", 0},        Register{0x004, 4, "ES", 0},
    Register{0x00C, 4, "ERQ", 0},       Register{0x014, 4, "EEI", 0},
    Register{0x018, 1, "CEEI", 0},      Register{0x019, 1, "SEEI", 0},
    Register{0x01A, 1, "CERQ", 0},      Register{0x01B, 1, "SERQ", 0},
    Register{0x01C, 1, "CDNE", 0},      Register{0x01D, 1, "SSRT", 0},
    Register{0x01E, 1, "CERR", 0},      Register{0x01F, 1, "CINT", 0},
    Register{0x024, 4, "INT", 0},       Register{0x02C, 4, "ERR", 0},
    Register{0x034, 4, "HRS", 0},       Register{0x100, 1, "DCHPRI3", 3},
    Register{0x101, 1, "DCHPRI2", 2},   Register{0x102, 1, "DCHPRI1", 1},
    Register{0x103, 1, "DCHPRI0", 0},   Register{0x104, 1, "DCHPRI7", 7},
    Register{0x105, 1, "DCHPRI6", 6},   Register{0x106, 1, "DCHPRI5", 5},
    Register{0x107, 1, "DCHPRI4", 4},   Register{0x108, 1, "DCHPRI11", 11},
    Register{0x109, 1, "DCHPRI10", 10}, Register{0x10A, 1, "DCHPRI9", 9},
    Register{0x10B, 1, "DCHPRI8", 8},   Register{0x10C, 1, "DCHPRI15", 15},
    Register{0x10D, 1, "DCHPRI14", 14}, Register{0x10E, 1, "DCHPRI13", 13},
    Register{0x10F, 1, "DCHPRI12", 12},
};
constexpr std::array dma_tcd{
    Register{0x00, 4, "TCD#_SADDR", 0},         Register{0x04, 2, "TCD#_SOFF", 0},
    Register{0x06, 2, "TCD#_ATTR", 0},          Register{0x08, 4, "TCD#_NBYTES_MLNO", 0},
    Register{0x0C, 4, "TCD#_SLAST", 0},         Register{0x10, 4, "TCD#_DADDR", 0},
    Register{0x14, 2, "TCD#_DOFF", 0},          Register{0x16, 2, "TCD#_CITER_ELINKNO", 0},
    Register{0x18, 4, "TCD#_DLASTSGA", 0},      Register{0x1C, 2, "TCD#_CSR", 0},
    Register{0x1E, 2, "TCD#_BITER_ELINKNO", 0},
};
constexpr std::array dma_registers{
    Repeat{dma_control},
    Repeat{dma_tcd, 0x1000, 16, 0x20},
};

// FB, the FlexBus: address, mask and control of chip selects 0-5, and the pin
// multiplexing control. CSCR0 comes out of reset with the boot chip select's
// wait states and auto-acknowledge.
constexpr std::array fb_cs0{
    Register{0x00, 4, "CSAR0", 0},
    Register{0x04, 4, "CSMR0", 0},
    Register{0x08, 4, "CSCR0", 0x003FFC00},
};
constexpr std::array fb_cs{
    Register{0x00, 4, "CSAR#", 0},
    Register{0x04, 4, "CSMR#", 0},
    Register{0x08, 4, "CSCR#", 0},
};
constexpr std::array fb_cspmcr{Register{0x60, 4, "CSPMCR", 0}};
constexpr std::array fb_registers{
    Repeat{fb_cs0},
    Repeat{fb_cs, 0x0C, 5, 0x0C, 1},
    Repeat{fb_cspmcr},
};

// DMAMUX: one channel configuration byte per DMA channel.
constexpr std::array dmamux_channel{Register{0x00, 1, "CHCFG#", 0}};
constexpr std::array dmamux_registers{Repeat{dmamux_channel, 0x00, 16, 1}};

// FlexCAN: the control part; the message buffers are named as a whole.
constexpr std::array can_control{
    Register{0x00, 4, "MCR", 0xD890000F},
    Register{0x04, 4, "CTRL1", 0},
    Register{0x08, 4, "TIMER", 0},
    Register{0x10, 4, "RXMGMASK", 0xFFFFFFFF},
    Register{0x14, 4, "RX14MASK", 0xFFFFFFFF},
    Register{0x18, 4, "RX15MASK", 0xFFFFFFFF},
    Register{0x1C, 4, "ECR", 0},
    Register{0x20, 4, "ESR1", 0},
    Register{0x24, 4, "IMASK2", 0},
    Register{0x28, 4, "IMASK1", 0},
    Register{0x2C, 4, "IFLAG2", 0},
    Register{0x30, 4, "IFLAG1", 0},
    Register{0x34, 4, "CTRL2", 0x00B00000},
    Register{0x38, 4, "ESR2", 0},
    Register{0x44, 4, "CRCR", 0},
    Register{0x48, 4, "RXFGMASK", 0xFFFFFFFF},
    Register{0x4C, 4, "RXFIR", 0},
};
constexpr std::array can_mask{Register{0x00, 4, "RXIMR#", 0}};
constexpr std::array can_registers{
    Repeat{can_control},
    Repeat{can_mask, 0x880, 16, 4},
};
constexpr std::array can_areas{RegisterArea{0x080, 0x100, "message buffers"}};

// DSPI: the module configuration, the clock and transfer attributes, the FIFOs.
constexpr std::array spi_control{
    Register{0x00, 4, "MCR", 0x00004001},   Register{0x08, 4, "TCR", 0},
    Register{0x0C, 4, "CTAR0", 0x78000000}, Register{0x10, 4, "CTAR1", 0x78000000},
    Register{0x2C, 4, "SR", 0x02000000},    Register{0x30, 4, "RSER", 0},
    Register{0x34, 4, "PUSHR", 0},          Register{0x38, 4, "POPR", 0},
};
constexpr std::array spi_txfr{Register{0x00, 4, "TXFR#", 0}};
constexpr std::array spi_rxfr{Register{0x00, 4, "RXFR#", 0}};
constexpr std::array spi_registers{
    Repeat{spi_control},
    Repeat{spi_txfr, 0x3C, 4, 4},
    Repeat{spi_rxfr, 0x7C, 4, 4},
};

// I2S0 (the synchronous serial interface of this part).
constexpr std::array i2s{
    Register{0x00, 4, "TX0", 0},          Register{0x04, 4, "TX1", 0},
    Register{0x08, 4, "RX0", 0},          Register{0x0C, 4, "RX1", 0},
    Register{0x10, 4, "CR", 0},           Register{0x14, 4, "ISR", 0x00003003},
    Register{0x18, 4, "IER", 0x00003003}, Register{0x1C, 4, "TCR", 0x00000200},
    Register{0x20, 4, "RCR", 0x00000200}, Register{0x24, 4, "TCCR", 0},
    Register{0x28, 4, "RCCR", 0},         Register{0x2C, 4, "FCSR", 0x00810081},
    Register{0x38, 4, "ACNT", 0},         Register{0x3C, 4, "ACADD", 0},
    Register{0x40, 4, "ACDAT", 0},        Register{0x44, 4, "ATAG", 0},
    Register{0x48, 4, "TMSK", 0},         Register{0x4C, 4, "RMSK", 0},
    Register{0x50, 4, "ACCST", 0},        Register{0x54, 4, "ACCEN", 0},
    Register{0x58, 4, "ACCDIS", 0},
};
constexpr std::array i2s_registers{Repeat{i2s}};

// CRC: the data register starts at the all-ones seed, the polynomial at CCITT's.
constexpr std::array crc{
    Register{0x00, 4, "CRC", 0xFFFFFFFF},
    Register{0x04, 4, "GPOLY", 0x00001021},
    Register{0x08, 4, "CTRL", 0},
};
constexpr std::array crc_registers{Repeat{crc}};

// PDB0: two ADC channels with two pre-triggers each, two DAC interval triggers,
// the pulse outputs.
constexpr std::array pdb_control{
    Register{0x00, 4, "SC", 0},
    Register{0x04, 4, "MOD", 0x0000FFFF},
    Register{0x08, 4, "CNT", 0},
    Register{0x0C, 4, "IDLY", 0x0000FFFF},
};
constexpr std::array pdb_channel{
    Register{0x00, 4, "CH#C1", 0},
    Register{0x04, 4, "CH#S", 0},
    Register{0x08, 4, "CH#DLY0", 0},
    Register{0x0C, 4, "CH#DLY1", 0},
};
constexpr std::array pdb_dac{
    Register{0x00, 4, "DACINTC#", 0},
    Register{0x04, 4, "DACINT#", 0},
};
constexpr std::array pdb_poen{Register{0x190, 4, "POEN", 0}};
constexpr std::array pdb_pulse{Register{0x00, 4, "PO#DLY", 0}};
constexpr std::array pdb_registers{
    Repeat{pdb_control}, Repeat{pdb_channel, 0x10, 2, 0x28}, Repeat{pdb_dac, 0x150, 2, 8},
    Repeat{pdb_poen},    Repeat{pdb_pulse, 0x194, 2, 4},
};

// ADC0 and ADC1: control, results, compare values, the calibration values.
constexpr std::array adc{
    Register{0x00, 4, "SC1A", 0x1F},   Register{0x04, 4, "SC1B", 0x1F},
    Register{0x08, 4, "CFG1", 0},      Register{0x0C, 4, "CFG2", 0},
    Register{0x10, 4, "RA", 0},        Register{0x14, 4, "RB", 0},
    Register{0x18, 4, "CV1", 0},       Register{0x1C, 4, "CV2", 0},
    Register{0x20, 4, "SC2", 0},       Register{0x24, 4, "SC3", 0},
    Register{0x28, 4, "OFS", 0x0004},  Register{0x2C, 4, "PG", 0x8200},
    Register{0x30, 4, "MG", 0x8200},   Register{0x34, 4, "CLPD", 0x000A},
    Register{0x38, 4, "CLPS", 0x0020}, Register{0x3C, 4, "CLP4", 0x0200},
    Register{0x40, 4, "CLP3", 0x0100}, Register{0x44, 4, "CLP2", 0x0080},
    Register{0x48, 4, "CLP1", 0x0040}, Register{0x4C, 4, "CLP0", 0x0020},
    Register{0x50, 4, "PGA", 0},       Register{0x54, 4, "CLMD", 0x000A},
    Register{0x58, 4, "CLMS", 0x0020}, Register{0x5C, 4, "CLM4", 0x0200},
    Register{0x60, 4, "CLM3", 0x0100}, Register{0x64, 4, "CLM2", 0x0080},
    Register{0x68, 4, "CLM1", 0x0040}, Register{0x6C, 4, "CLM0", 0x0020},
};
constexpr std::array adc_registers{Repeat{adc}};

// TSI0: control, the pin enables, the counters of pins 0-15 (two to a word,
// named after the odd one) and a threshold per pin.
constexpr std::array tsi_control{
    Register{0x000, 4, "GENCS", 0},  Register{0x004, 4, "SCANC", 0},
    Register{0x008, 4, "PEN", 0},    Register{0x00C, 4, "STATUS", 0},
    Register{0x100, 4, "CNTR1", 0},  Register{0x104, 4, "CNTR3", 0},
    Register{0x108, 4, "CNTR5", 0},  Register{0x10C, 4, "CNTR7", 0},
    Register{0x110, 4, "CNTR9", 0},  Register{0x114, 4, "CNTR11", 0},
    Register{0x118, 4, "CNTR13", 0}, Register{0x11C, 4, "CNTR15", 0},
};
constexpr std::array tsi_threshold{Register{0x00, 4, "THRESHLD#", 0}};
constexpr std::array tsi_registers{
    Repeat{tsi_control},
    Repeat{tsi_threshold, 0x120, 16, 4},
};

// The register files: eight words each, kept in the VBAT domain and in VLLS modes.
constexpr std::array register_file{Register{0x00, 4, "REG#", 0}};
constexpr std::array register_file_registers{Repeat{register_file, 0x00, 8, 4}};

// EWM, the external watchdog monitor.
constexpr std::array ewm{
    Register{0x0, 1, "CTRL", 0},
    Register{0x1, 1, "SERV", 0},
    Register{0x2, 1, "CMPL", 0},
    Register{0x3, 1, "CMPH", 0xFF},
};
constexpr std::array ewm_registers{Repeat{ewm}};

// CMT, the carrier modulator transmitter.
constexpr std::array cmt{
    Register{0x0, 1, "CGH1", 0}, Register{0x1, 1, "CGL1", 0}, Register{0x2, 1, "CGH2", 0},
    Register{0x3, 1, "CGL2", 0}, Register{0x4, 1, "OC", 0},   Register{0x5, 1, "MSC", 0},
    Register{0x6, 1, "CMD1", 0}, Register{0x7, 1, "CMD2", 0}, Register{0x8, 1, "CMD3", 0},
    Register{0x9, 1, "CMD4", 0}, Register{0xA, 1, "PPS", 0},  Register{0xB, 1, "DMA", 0},
};
constexpr std::array cmt_registers{Repeat{cmt}};

// I2C0 and I2C1: S comes out of reset with TCF set (no transfer under way).
constexpr std::array i2c{
    Register{0x0, 1, "A1", 0},    Register{0x1, 1, "F", 0},    Register{0x2, 1, "C1", 0},
    Register{0x3, 1, "S", 0x80},  Register{0x4, 1, "D", 0},    Register{0x5, 1, "C2", 0},
    Register{0x6, 1, "FLT", 0},   Register{0x7, 1, "RA", 0},   Register{0x8, 1, "SMB", 0},
    Register{0x9, 1, "A2", 0xC2}, Register{0xA, 1, "SLTH", 0}, Register{0xB, 1, "SLTL", 0},
};
constexpr std::array i2c_registers{Repeat{i2c}};

// USB0, the OTG controller: identification, OTG, the device/host core, one
// control byte per endpoint, the transceiver controls. Byte registers, one a word.
constexpr std::array usb_control{
    Register{0x000, 1, "PERID", 0x04},     Register{0x004, 1, "IDCOMP", 0xFB},
    Register{0x008, 1, "REV", 0x33},       Register{0x00C, 1, "ADDINFO", 0x01},
    Register{0x010, 1, "OTGISTAT", 0},     Register{0x014, 1, "OTGICR", 0},
    Register{0x018, 1, "OTGSTAT", 0},      Register{0x01C, 1, "OTGCTL", 0},
    Register{0x080, 1, "ISTAT", 0},        Register{0x084, 1, "INTEN", 0},
    Register{0x088, 1, "ERRSTAT", 0},      Register{0x08C, 1, "ERREN", 0},
    Register{0x090, 1, "STAT", 0},         Register{0x094, 1, "CTL", 0},
    Register{0x098, 1, "ADDR", 0},         Register{0x09C, 1, "BDTPAGE1", 0},
    Register{0x0A0, 1, "FRMNUML", 0},      Register{0x0A4, 1, "FRMNUMH", 0},
    Register{0x0A8, 1, "TOKEN", 0},        Register{0x0AC, 1, "SOFTHLD", 0},
    Register{0x0B0, 1, "BDTPAGE2", 0},     Register{0x0B4, 1, "BDTPAGE3", 0},
    Register{0x100, 1, "USBCTRL", 0xC0},   Register{0x104, 1, "OBSERVE", 0x50},
    Register{0x108, 1, "CONTROL", 0},      Register{0x10C, 1, "USBTRC0", 0},
    Register{0x114, 1, "USBFRMADJUST", 0},
};
constexpr std::array usb_endpoint{Register{0x00, 1, "ENDPT#", 0}};
constexpr std::array usb_registers{
    Repeat{usb_control},
    Repeat{usb_endpoint, 0x0C0, 16, 4},
};

// CMP0-2: three comparators of six byte registers, eight bytes apart.
constexpr std::array cmp{
    Register{0x0, 1, "CR0", 0}, Register{0x1, 1, "CR1", 0},   Register{0x2, 1, "FPR", 0},
    Register{0x3, 1, "SCR", 0}, Register{0x4, 1, "DACCR", 0}, Register{0x5, 1, "MUXCR", 0},
};
constexpr std::array cmp_registers{Repeat{cmp}};

// VREF: the factory trim and the status and control.
constexpr std::array vref{
    Register{0x0, 1, "TRM", 0},
    Register{0x1, 1, "SC", 0},
};
constexpr std::array vref_registers{Repeat{vref}};

// PMC: the low-voltage detect controls (LVDRE set: a low voltage resets) and the
// regulator status (REGONS: the regulator in run regulation).
constexpr std::array pmc{
    Register{0x0, 1, "LVDSC1", 0x10},
    Register{0x1, 1, "LVDSC2", 0x00},
    Register{0x2, 1, "REGSC", 0x04},
};
constexpr std::array pmc_registers{Repeat{pmc}};

// RNGA, the random number generator (SR: an output register of one word).
constexpr std::array rnga{
    Register{0x0, 4, "CR", 0},
    Register{0x4, 4, "SR", 0x00010000},
    Register{0x8, 4, "ER", 0},
    Register{0xC, 4, "OR", 0},
};
constexpr std::array rnga_registers{Repeat{rnga}};

// SDHC, the SD host controller.
constexpr std::array sdhc{
    Register{0x00, 4, "DSADDR", 0},
    Register{0x04, 4, "BLKATTR", 0},
    Register{0x08, 4, "CMDARG", 0},
    Register{0x0C, 4, "XFERTYP", 0},
    Register{0x10, 4, "CMDRSP0", 0},
    Register{0x14, 4, "CMDRSP1", 0},
    Register{0x18, 4, "CMDRSP2", 0},
    Register{0x1C, 4, "CMDRSP3", 0},
    Register{0x20, 4, "DATPORT", 0},
    Register{0x24, 4, "PRSSTAT", 0},
    Register{0x28, 4, "PROCTL", 0x00000020},
    Register{0x2C, 4, "SYSCTL", 0x00008008},
    Register{0x30, 4, "IRQSTAT", 0},
    Register{0x34, 4, "IRQSTATEN", 0x117F013F},
    Register{0x38, 4, "IRQSIGEN", 0},
    Register{0x3C, 4, "AC12ERR", 0},
    Register{0x40, 4, "HTCAPBLT", 0x07F30000},
    Register{0x44, 4, "WML", 0x00100010},
    Register{0x50, 4, "FEVT", 0},
    Register{0x54, 4, "ADMAES", 0},
    Register{0x58, 4, "ADSADDR", 0},
    Register{0xC0, 4, "VENDOR", 0x00000001},
    Register{0xC4, 4, "MMCBOOT", 0},
    Register{0xFC, 4, "HOSTVER", 0x00001201},
};
constexpr std::array sdhc_registers{Repeat{sdhc}};

// ENET: the MAC's main registers and the IEEE 1588 timer; the statistics
// counters are named as a whole.
constexpr std::array enet_mac{
    Register{0x004, 4, "EIR", 0},           Register{0x008, 4, "EIMR", 0},
    Register{0x010, 4, "RDAR", 0},          Register{0x014, 4, "TDAR", 0},
    Register{0x024, 4, "ECR", 0xF0000000},  Register{0x040, 4, "MMFR", 0},
    Register{0x044, 4, "MSCR", 0},          Register{0x064, 4, "MIBC", 0xC0000000},
    Register{0x084, 4, "RCR", 0x05EE0001},  Register{0x0C4, 4, "TCR", 0},
    Register{0x0E4, 4, "PALR", 0},          Register{0x0E8, 4, "PAUR", 0x00008808},
    Register{0x0EC, 4, "OPD", 0x00010000},  Register{0x118, 4, "IAUR", 0},
    Register{0x11C, 4, "IALR", 0},          Register{0x120, 4, "GAUR", 0},
    Register{0x124, 4, "GALR", 0},          Register{0x144, 4, "TFWR", 0},
    Register{0x180, 4, "RDSR", 0},          Register{0x184, 4, "TDSR", 0},
    Register{0x188, 4, "MRBR", 0},          Register{0x190, 4, "RSFL", 0},
    Register{0x194, 4, "RSEM", 0},          Register{0x198, 4, "RAEM", 0},
    Register{0x19C, 4, "RAFL", 0},          Register{0x1A0, 4, "TSEM", 0},
    Register{0x1A4, 4, "TAEM", 0},          Register{0x1A8, 4, "TAFL", 0},
    Register{0x1AC, 4, "TIPG", 0x0000000C}, Register{0x1B0, 4, "FTRL", 0x000007FF},
    Register{0x1C0, 4, "TACC", 0},          Register{0x1C4, 4, "RACC", 0},
    Register{0x400, 4, "ATCR", 0},          Register{0x404, 4, "ATVR", 0},
    Register{0x408, 4, "ATOFF", 0},         Register{0x40C, 4, "ATPER", 0},
    Register{0x410, 4, "ATCOR", 0},         Register{0x414, 4, "ATINC", 0},
    Register{0x418, 4, "ATSTMP", 0},
};
constexpr std::array enet_timer_channel{
    Register{0x0, 4, "TCSR#", 0},
    Register{0x4, 4, "TCCR#", 0},
};
constexpr std::array enet_registers{
    Repeat{enet_mac},
    Repeat{enet_timer_channel, 0x608, 4, 8},
};
constexpr std::array enet_areas{RegisterArea{0x200, 0x100, "statistics counters"}};

// DAC0 and DAC1: sixteen data words of two bytes, status (the buffer's read
// pointer at its top) and controls.
constexpr std::array dac_data{
    Register{0x0, 1, "DAT#L", 0},
    Register{0x1, 1, "DAT#H", 0},
};
constexpr std::array dac_control{
    Register{0x20, 1, "SR", 0x02},
    Register{0x21, 1, "C0", 0},
    Register{0x22, 1, "C1", 0},
    Register{0x23, 1, "C2", 0x0F},
};
constexpr std::array dac_registers{
    Repeat{dac_data, 0x00, 16, 2},
    Repeat{dac_control},
};

// In address order. FTFL and USBDCD are named by offset only.
constexpr std::array declarations{
    Declaration{"AIPS0", 0x40000000, slot, std::nullopt, aips_registers},
    Declaration{"AXBS", 0x40004000, slot, std::nullopt, axbs_registers},
    Declaration{"DMA", 0x40008000, 2 * slot, Gate::dma, dma_registers},
    Declaration{"FB", 0x4000C000, slot, Gate::flexbus, fb_registers},
    Declaration{"FTFL", 0x40020000, slot, Gate::ftfl, {}},
    Declaration{"DMAMUX", 0x40021000, slot, Gate::dmamux, dmamux_registers},
    Declaration{"CAN0", 0x40024000, slot, Gate::flexcan0, can_registers, can_areas},
    Declaration{"SPI0", 0x4002C000, slot, Gate::spi0, spi_registers},
    Declaration{"SPI1", 0x4002D000, slot, Gate::spi1, spi_registers},
    Declaration{"I2S0", 0x4002F000, slot, Gate::i2s, i2s_registers},
    Declaration{"CRC", 0x40032000, slot, Gate::crc, crc_registers},
    Declaration{"USBDCD", 0x40035000, slot, Gate::usbdcd, {}},
    Declaration{"PDB0", 0x40036000, slot, Gate::pdb, pdb_registers},
    Declaration{"ADC0", 0x4003B000, slot, Gate::adc0, adc_registers},
    Declaration{"RFVBAT", 0x4003E000, slot, std::nullopt, register_file_registers},
    Declaration{"RFSYS", 0x40041000, slot, Gate::regfile, register_file_registers},
    Declaration{"TSI0", 0x40045000, slot, Gate::tsi, tsi_registers},
    Declaration{"EWM", 0x40061000, slot, Gate::ewm, ewm_registers},
    Declaration{"CMT", 0x40062000, slot, Gate::cmt, cmt_registers},
    Declaration{"I2C0", 0x40066000, slot, Gate::i2c0, i2c_registers},
    Declaration{"I2C1", 0x40067000, slot, Gate::i2c1, i2c_registers},
    Declaration{"USB0", 0x40072000, slot, Gate::usbotg, usb_registers},
    Declaration{"CMP0", 0x40073000, 8, Gate::cmp, cmp_registers},
    Declaration{"CMP1", 0x40073008, 8, Gate::cmp, cmp_registers},
    Declaration{"CMP2", 0x40073010, 8, Gate::cmp, cmp_registers},
    Declaration{"VREF", 0x40074000, slot, Gate::vref, vref_registers},
    Declaration{"PMC", 0x4007D000, slot, std::nullopt, pmc_registers},
    Declaration{"AIPS1", 0x40080000, slot, std::nullopt, aips_registers},
    Declaration{"RNG", 0x400A0000, slot, Gate::rnga, rnga_registers},
    Declaration{"CAN1", 0x400A4000, slot, Gate::flexcan1, can_registers, can_areas},
    Declaration{"SPI2", 0x400AC000, slot, Gate::spi2, spi_registers},
    Declaration{"SDHC", 0x400B1000, slot, Gate::sdhc, sdhc_registers},
    Declaration{"ADC1", 0x400BB000, slot, Gate::adc1, adc_registers},
    Declaration{"ENET", 0x400C0000, slot, Gate::enet, enet_registers, enet_areas},
    Declaration{"DAC0", 0x400CC000, slot, Gate::dac0, dac_registers},
    Declaration{"DAC1", 0x400CD000, slot, Gate::dac1, dac_registers},
};

std::string numbered(std::string_view name, unsigned number) {
    std::string text(name);
    if (const std::size_t at = text.find('#'); at != std::string::npos) {
        text.replace(at, 1, std::to_string(number));
    }
    return text;
}

// A block's registers with the repeats written out, in offset order; a table
// whose registers overlap or leave the block is a mistake of this file.
std::vector<Register> expand(const Declaration& block, std::deque<std::string>& names) {
    std::vector<Register> registers;
    for (const Repeat& repeat : block.registers) {
        for (unsigned copy = 0; copy < repeat.count; ++copy) {
            for (const Register& reg : repeat.layout) {
                names.push_back(numbered(reg.name, repeat.first_number + copy));
                registers.push_back(Register{repeat.offset + copy * repeat.stride + reg.offset,
                                             reg.width, names.back(), reg.reset});
            }
        }
    }
    std::sort(registers.begin(), registers.end(),
              [](const Register& a, const Register& b) { return a.offset < b.offset; });
    for (std::size_t i = 0; i < registers.size(); ++i) {
        const Register& reg = registers[i];
        const bool overlaps =
            i > 0 && registers[i - 1].offset + registers[i - 1].width > reg.offset;
        if (overlaps || reg.offset + reg.width > block.size || reg.offset % reg.width != 0) {
            throw std::logic_error("peripheral map: " + std::string(block.name) + "_" +
                                   std::string(reg.name) + " does not fit its block");
        }
    }
    return registers;
}

struct ExpandedMap {
    ExpandedMap() {
        registers.reserve(declarations.size());
        for (const Declaration& block : declarations) {
            registers.push_back(expand(block, names));
        }
        for (std::size_t i = 0; i < declarations.size(); ++i) {
            const Declaration& block = declarations[i];
            blocks.push_back(UnmodelledBlockInfo{block.name, block.base, block.size, block.gate,
                                                 registers[i], block.areas});
        }
    }

    std::deque<std::string> names; // a deque: adding a name moves none of the others
    std::vector<std::vector<Register>> registers;
    std::vector<UnmodelledBlockInfo> blocks;
};

} // namespace

std::span<const UnmodelledBlockInfo> unmodelled_blocks() {
    static const ExpandedMap map;
    return map.blocks;
}

} // namespace k60sim
