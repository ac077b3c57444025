// The peer comparison: the same guest workloads (bench/images/peer_workloads.c)
// as whole processes of k60sim and of QEMU's mps2-an386 (with and without
// -icount shift=0, its deterministic mode), and in a bare Unicorn engine with
// no hooks, each the best of several runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace k60sim::bench {

struct PeerImages {
    std::string k60sim_tool;
    std::string k60_image;   // the workloads behind the K60 start-up
    std::string an386_image; // the same behind the mps2-an386 start-up
    std::string qemu;        // qemu-system-arm, or "" where it is not installed
};

struct PeerSpeed {
    std::uint64_t instructions = 0; // as k60sim counts them, start-up included
    double k60sim_seconds = 0;
    double bare_seconds = 0;
    std::optional<double> qemu_seconds;        // no value without QEMU
    std::optional<double> qemu_icount_seconds; // -icount shift=0
    double qemu_startup_seconds = 0;           // QEMU's start and exit around no work
    bool same_checksum = true;                 // every peer printed k60sim's
    std::string checksum;
};

// Runs workload `name` ("crc-bitwise", "xorshift", "crc-table-store") for
// `passes` in every peer, `repeats` times each. Throws std::runtime_error if a
// peer fails to run it.
PeerSpeed measure_peer(const PeerImages& images, const std::string& name, std::uint32_t passes,
                       unsigned repeats);

// The path of qemu-system-arm on PATH, or "".
std::string find_qemu();

} // namespace k60sim::bench
