/* The peer comparison's workloads (peer_workloads.c), callable by the host too. */
#pragma once

#include <stdint.h>

uint32_t peer_crc_bitwise(uint32_t passes);
uint32_t peer_xorshift(uint32_t passes);
uint32_t peer_crc_table_store(uint32_t passes);
/* Runs the workload the semihosting command line names, prints its checksum
 * and exits with status 0 (2: no command line, 3: an unknown workload). */
void peer_main(void) __attribute__((noreturn));
