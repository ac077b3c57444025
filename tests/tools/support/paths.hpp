// Where the programs and the image under test are, as the build gives them.
#pragma once

#include <string>

namespace tools_test {

inline const std::string k60sim = K60SIM_PATH;
inline const std::string flash_elf = ORVANE_FLASH_ELF_PATH;
inline const std::string test_images_dir = TEST_IMAGES_DIR_PATH; // tests/images, built
inline const std::string board_dir = BOARD_DIR_PATH;
inline const std::string sigrok_cli = SIGROK_CLI_PATH;
inline const std::string gdb = GDB_MULTIARCH_PATH;
inline const std::string openocd = OPENOCD_PATH;
inline const std::string arm_nm = ARM_NM_PATH;

// The console's bytes of a default boot of the delivered image, as a terminal
// receives them.
inline const std::string banner = "\r\n\r\nPower-on Reset\r\n\r\nK60-144pin\r\nrev 1\r\n"
                                  "512 kBytes of P-flash\t 128 kBytes of RAM\r\n\r\n\r\n"
                                  "Hello World!!\r\n";

// A fresh directory for one test's files, removed when the test program exits.
std::string scratch_directory();

} // namespace tools_test
