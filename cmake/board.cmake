# The board workflow, for a TWR-K60N512 on USB: `flash` writes the delivered image
# into the program flash through openocd, `debug` opens gdb-multiarch on it through
# openocd. The scripts behind them are in board/ and can be run directly.
add_custom_target(flash
    COMMAND ${CMAKE_SOURCE_DIR}/board/flash ${ORVANE_FLASH_ELF}
    USES_TERMINAL VERBATIM
    COMMENT "Flashing ${ORVANE_FLASH_ELF} through openocd")
add_dependencies(flash firmware)

add_custom_target(debug
    COMMAND ${CMAKE_SOURCE_DIR}/board/debug ${ORVANE_FLASH_ELF}
    USES_TERMINAL VERBATIM
    COMMENT "Debugging ${ORVANE_FLASH_ELF} through openocd and gdb-multiarch")
add_dependencies(debug firmware)
