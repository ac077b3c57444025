# The firmware of one build configuration (ORVANE_CONFIG): the image
# Orvane_k60_tower (.elf, .bin, .hex, .srec and a map file) and the object modules
# start and Orvane. Both configurations compile alike; only the linker
# configuration differs.
set(ORVANE_LINKER_SCRIPT_FLASH_512KB_PFLASH ${CMAKE_SOURCE_DIR}/build/512KB_Pflash.ld)
set(ORVANE_LINKER_SCRIPT_RAM_128KB ${CMAKE_SOURCE_DIR}/build/RAM_128KB.ld)
set(ORVANE_LINKER_SCRIPT ${ORVANE_LINKER_SCRIPT_${ORVANE_CONFIG}})
if(NOT ORVANE_LINKER_SCRIPT)
    message(FATAL_ERROR "ORVANE_CONFIG must be FLASH_512KB_PFLASH or RAM_128KB, not '${ORVANE_CONFIG}'")
endif()

# Bytes of program flash the delivered image is meant to fit in (reported, not enforced).
set(ORVANE_FLASH_BUDGET 3900)

set(ORVANE_SRC ${CMAKE_SOURCE_DIR}/src)

add_library(orvane_options INTERFACE)
target_compile_definitions(orvane_options INTERFACE TWR_K60N512)
target_include_directories(orvane_options INTERFACE
    ${ORVANE_SRC}/cpu
    ${ORVANE_SRC}/cpu/headers
    ${ORVANE_SRC}/common
    ${ORVANE_SRC}/drivers/mcg
    ${ORVANE_SRC}/drivers/uart
    ${ORVANE_SRC}/drivers/wdog
    ${ORVANE_SRC}/platforms
    ${ORVANE_SRC}/projects/Orvane)
target_compile_features(orvane_options INTERFACE cxx_std_20)
# The same commit gives the same bytes wherever it is checked out and built: the
# debug information names files relative to the source tree ("src/cpu/start.cpp";
# a debugger finds them from the checkout, as board/debug tells gdb), and the
# build tree, the compilation directory, as "." (compiler and assembler take the
# last map that matches, and the build tree may lie inside the source tree).
target_compile_options(orvane_options INTERFACE
    -fdebug-prefix-map=${CMAKE_SOURCE_DIR}/=
    -fdebug-prefix-map=${CMAKE_BINARY_DIR}=.
    -mcpu=cortex-m4 -mthumb -g
    $<$<COMPILE_LANGUAGE:CXX>:
        -Os
        -ffreestanding -fno-builtin
        # Copy and fill loops stay loops: no memcpy/memset is linked.
        -fno-tree-loop-distribute-patterns
        -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit
        -fno-common -ffunction-sections -fdata-sections
        -Wall -Wextra -Werror>)
set(CMAKE_CXX_EXTENSIONS OFF)

# The object modules delivered on their own, and everything else.
add_library(start OBJECT ${ORVANE_SRC}/cpu/start.cpp)
add_library(Orvane OBJECT ${ORVANE_SRC}/projects/Orvane/Orvane.cpp)
add_library(orvane_platform OBJECT
    ${ORVANE_SRC}/cpu/crt0.S
    ${ORVANE_SRC}/cpu/vectors.cpp
    ${ORVANE_SRC}/cpu/arm_cm4.cpp
    ${ORVANE_SRC}/cpu/sysinit.cpp
    ${ORVANE_SRC}/common/startup.cpp
    ${ORVANE_SRC}/common/printf.cpp
    ${ORVANE_SRC}/common/stdlib.cpp
    ${ORVANE_SRC}/common/io.cpp
    ${ORVANE_SRC}/drivers/wdog/wdog.cpp
    ${ORVANE_SRC}/drivers/mcg/mcg.cpp
    ${ORVANE_SRC}/drivers/uart/uart.cpp)
# The clock globals lie in memory in the order sysinit declares them.
set_source_files_properties(${ORVANE_SRC}/cpu/sysinit.cpp PROPERTIES
    COMPILE_OPTIONS -fno-toplevel-reorder)
foreach(module start Orvane orvane_platform)
    target_link_libraries(${module} PRIVATE orvane_options)
endforeach()

set(ORVANE_IMAGE Orvane_k60_tower)
set(ORVANE_IMAGE_BASE ${CMAKE_BINARY_DIR}/${ORVANE_IMAGE})
add_executable(${ORVANE_IMAGE}
    $<TARGET_OBJECTS:orvane_platform> $<TARGET_OBJECTS:start> $<TARGET_OBJECTS:Orvane>)
set_target_properties(${ORVANE_IMAGE} PROPERTIES
    SUFFIX .elf
    LINKER_LANGUAGE CXX
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
    LINK_DEPENDS ${ORVANE_LINKER_SCRIPT})
set(ORVANE_LINK_OPTIONS
    -mcpu=cortex-m4 -mthumb
    -nostdlib -nostartfiles
    -Wl,--gc-sections
    -Wl,--fatal-warnings
    -Wl,--no-warn-rwx-segments)
target_link_options(${ORVANE_IMAGE} PRIVATE ${ORVANE_LINK_OPTIONS}
    -T${ORVANE_LINKER_SCRIPT} -Wl,-Map=${ORVANE_IMAGE_BASE}.map)

# objcopy runs in the build tree with relative names: the S-record header (S0)
# carries the output file's name as given, which must not depend on the directory.
add_custom_command(TARGET ${ORVANE_IMAGE} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} -O binary ${ORVANE_IMAGE}.elf ${ORVANE_IMAGE}.bin
    COMMAND ${CMAKE_OBJCOPY} -O ihex ${ORVANE_IMAGE}.elf ${ORVANE_IMAGE}.hex
    COMMAND ${CMAKE_OBJCOPY} -O srec ${ORVANE_IMAGE}.elf ${ORVANE_IMAGE}.srec
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_OBJECTS:start> ${CMAKE_BINARY_DIR}/start.o
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_OBJECTS:Orvane> ${CMAKE_BINARY_DIR}/Orvane.o
    COMMAND ${CMAKE_COMMAND}
        -DELF=${ORVANE_IMAGE_BASE}.elf -DBIN=${ORVANE_IMAGE_BASE}.bin
        -DOBJDUMP=${CMAKE_OBJDUMP} -DCONFIG=${ORVANE_CONFIG} -DBUDGET=${ORVANE_FLASH_BUDGET}
        -P ${CMAKE_SOURCE_DIR}/cmake/firmware_size_report.cmake
    BYPRODUCTS ${ORVANE_IMAGE_BASE}.bin ${ORVANE_IMAGE_BASE}.hex ${ORVANE_IMAGE_BASE}.srec
        ${ORVANE_IMAGE_BASE}.map ${CMAKE_BINARY_DIR}/start.o ${CMAKE_BINARY_DIR}/Orvane.o
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    VERBATIM)

# What a test needs to link the same objects again with another linker
# configuration (to prove that a broken layout fails the link): compiler, options
# without the linker configuration, objects in link order.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/relink.cmake CONTENT
"set(RELINK_COMPILER \"${CMAKE_CXX_COMPILER}\")
set(RELINK_OPTIONS \"${ORVANE_LINK_OPTIONS}\")
set(RELINK_OBJECTS \"$<TARGET_OBJECTS:orvane_platform>;$<TARGET_OBJECTS:start>;$<TARGET_OBJECTS:Orvane>\")
")
