/* Workloads run side by side in k60sim, a bare Unicorn engine and QEMU's
 * mps2-an386 (a Cortex-M4 board of its own), so that the three are compared on
 * the same guest instructions. Each is plain C with no peripheral access; the
 * image's start-up (peer_k60.c, peer_an386.c) picks one by the semihosting
 * command line ("crc-bitwise 40"), runs it, prints its checksum and exits. */
#include "peer_workloads.h"

#define BUFFER_BYTES 4096u

static uint8_t peer_buffer[BUFFER_BYTES];
static uint32_t peer_table[256];

static uint32_t xorshift(uint32_t x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

static void fill_buffer(void) {
    uint32_t x = 0x2545F491u;
    for (uint32_t i = 0; i < BUFFER_BYTES; ++i) {
        x = xorshift(x);
        peer_buffer[i] = (uint8_t)x;
    }
}

/* CRC-32 (reflected, 0xEDB88320) a bit at a time over a RAM buffer: loads,
 * shifts and conditional XORs, the shape of most checksum code. */
uint32_t peer_crc_bitwise(uint32_t passes) {
    fill_buffer();
    uint32_t crc = 0xFFFFFFFFu;
    for (uint32_t pass = 0; pass < passes; ++pass) {
        for (uint32_t i = 0; i < BUFFER_BYTES; ++i) {
            crc ^= peer_buffer[i];
            for (unsigned bit = 0; bit < 8; ++bit) {
                crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
            }
        }
    }
    return ~crc;
}

/* Arithmetic in registers only: what the engine's translated code costs. */
uint32_t peer_xorshift(uint32_t passes) {
    uint32_t x = 0x2545F491u, low = 1, high = 0;
    for (uint32_t pass = 0; pass < passes; ++pass) {
        for (uint32_t i = 0; i < BUFFER_BYTES; ++i) {
            x = xorshift(x);
            low += x;
            high += low;
        }
    }
    return low ^ high;
}

/* CRC-32 by a table in RAM, storing every running value back over the
 * buffer: a store per byte, the memory path's cost. */
uint32_t peer_crc_table_store(uint32_t passes) {
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (unsigned bit = 0; bit < 8; ++bit) {
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
        }
        peer_table[n] = c;
    }
    fill_buffer();
    uint32_t crc = 0xFFFFFFFFu;
    for (uint32_t pass = 0; pass < passes; ++pass) {
        for (uint32_t i = 0; i < BUFFER_BYTES; ++i) {
            crc = peer_table[(crc ^ peer_buffer[i]) & 0xFFu] ^ (crc >> 8);
            peer_buffer[i] = (uint8_t)crc;
        }
    }
    return ~crc;
}

/* ---- Semihosting (BKPT 0xAB on the M profile) ------------------------------ */

static uint32_t semihost(uint32_t operation, const void* parameter) {
    register uint32_t r0 __asm__("r0") = operation;
    register const void* r1 __asm__("r1") = parameter;
    __asm__ volatile("bkpt 0xab" : "+r"(r0) : "r"(r1) : "memory");
    return r0;
}

#define SYS_WRITE0 0x04u
#define SYS_GET_CMDLINE 0x15u
#define SYS_EXIT_EXTENDED 0x20u
#define ADP_STOPPED_APPLICATION_EXIT 0x20026u

static void put_hex(char* at, uint32_t value) {
    for (int i = 7; i >= 0; --i) {
        at[i] = "0123456789abcdef"[value & 0xFu];
        value >>= 4;
    }
}

static int same(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

__attribute__((noreturn)) static void peer_exit(uint32_t status) {
    const uint32_t block[2] = {ADP_STOPPED_APPLICATION_EXIT, status};
    semihost(SYS_EXIT_EXTENDED, block);
    for (;;) {
    }
}

void peer_main(void) {
    static char line[64];
    uint32_t request[2] = {(uint32_t)line, sizeof line};
    if (semihost(SYS_GET_CMDLINE, request) != 0) {
        peer_exit(2);
    }
    /* "NAME PASSES" */
    char* passes_text = line;
    while (*passes_text != '\0' && *passes_text != ' ') {
        ++passes_text;
    }
    if (*passes_text == ' ') {
        *passes_text++ = '\0';
    }
    uint32_t passes = 0;
    for (; *passes_text >= '0' && *passes_text <= '9'; ++passes_text) {
        passes = passes * 10u + (uint32_t)(*passes_text - '0');
    }
    uint32_t result;
    if (same(line, "crc-bitwise")) {
        result = peer_crc_bitwise(passes);
    } else if (same(line, "xorshift")) {
        result = peer_xorshift(passes);
    } else if (same(line, "crc-table-store")) {
        result = peer_crc_table_store(passes);
    } else {
        peer_exit(3);
    }
    static char report[] = "checksum 00000000\n";
    put_hex(report + 9, result);
    semihost(SYS_WRITE0, report);
    peer_exit(0);
}
