// Where the simulator's tests find their images, and small helpers around them.
#pragma once

#include "k60sim/machine.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace sim_core_test {

// An image of tests/images (built by the TEST_IMAGES cross build): "faults.elf".
inline std::string test_image(const std::string& file) {
    return std::string(K60SIM_TEST_IMAGES_DIR) + "/" + file;
}

inline std::string flash_firmware() {
    return ORVANE_FLASH_ELF;
}

inline std::vector<std::uint8_t> file_bytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

inline std::string write_temp_file(const std::string& name,
                                   const std::vector<std::uint8_t>& bytes) {
    const std::string path = ::testing::TempDir() + "/" + name;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
}

inline std::string write_temp_file(const std::string& name, const std::string& text) {
    return write_temp_file(name, std::vector<std::uint8_t>(text.begin(), text.end()));
}

// A symbol's address; fails the test if the image lacks it.
inline std::uint32_t address_of(const k60sim::Machine& machine, const std::string& name) {
    const auto address = machine.symbol(name);
    EXPECT_TRUE(address.has_value()) << "no symbol " << name;
    return address.value_or(0);
}

inline std::uint32_t word_at(const k60sim::Machine& machine, const std::string& name) {
    return machine.read_word(address_of(machine, name));
}

inline void set_word(k60sim::Machine& machine, const std::string& name, std::uint32_t value) {
    machine.write_memory(address_of(machine, name),
                         {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                          static_cast<std::uint8_t>(value >> 16),
                          static_cast<std::uint8_t>(value >> 24)});
}

// The board test images run on the clocks out of reset (FEI): 32768 Hz * 640
// for the core and the bus.
constexpr double reset_bus_hz = 20'971'520;

inline std::vector<std::uint8_t> bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

inline std::string text(const std::vector<std::uint8_t>& data) {
    return {data.begin(), data.end()};
}

// The bytes of the firmware's boot banner on the console.
inline std::string expected_banner() {
    return "\r\n\r\nPower-on Reset\r\n\r\nK60-144pin\r\nrev 1\r\n512 kBytes of P-flash\t 128 "
           "kBytes of "
           "RAM\r\n\r\n\r\nHello World!!\r\n";
}

} // namespace sim_core_test
