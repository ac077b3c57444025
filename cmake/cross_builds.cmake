# Builds the cross-compiled trees of the host build as external projects and
# tells the rest of the host build where their outputs are.
include(ExternalProject)

set(ORVANE_TOOLCHAIN_FILE ${CMAKE_SOURCE_DIR}/cmake/arm-none-eabi.cmake)
set(ORVANE_CROSS_DIR ${CMAKE_BINARY_DIR}/cross)

function(orvane_cross_build config)
    ExternalProject_Add(cross_${config}
        SOURCE_DIR ${CMAKE_SOURCE_DIR}
        BINARY_DIR ${ORVANE_CROSS_DIR}/${config}
        CMAKE_ARGS
            -DCMAKE_TOOLCHAIN_FILE=${ORVANE_TOOLCHAIN_FILE}
            -DORVANE_CONFIG=${config}
            -DCMAKE_BUILD_TYPE=MinSizeRel
            -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
        INSTALL_COMMAND ""
        BUILD_ALWAYS ON
        USES_TERMINAL_BUILD ON)
endfunction()

orvane_cross_build(FLASH_512KB_PFLASH)
orvane_cross_build(RAM_128KB)
orvane_cross_build(TEST_IMAGES)
orvane_cross_build(BENCH)

# Where the host build finds the cross outputs.
set(ORVANE_FLASH_DIR ${ORVANE_CROSS_DIR}/FLASH_512KB_PFLASH)
set(ORVANE_RAM_DIR ${ORVANE_CROSS_DIR}/RAM_128KB)
set(ORVANE_TEST_IMAGES_DIR ${ORVANE_CROSS_DIR}/TEST_IMAGES)
set(ORVANE_BENCH_DIR ${ORVANE_CROSS_DIR}/BENCH)
set(ORVANE_FLASH_ELF ${ORVANE_FLASH_DIR}/Orvane_k60_tower.elf)
set(ORVANE_RAM_ELF ${ORVANE_RAM_DIR}/Orvane_k60_tower.elf)

add_custom_target(firmware ALL DEPENDS cross_FLASH_512KB_PFLASH cross_RAM_128KB cross_TEST_IMAGES
    cross_BENCH)
