# Builds the firmware of one commit in two directories of different names and
# depths, both build configurations in each, and fails unless every artifact is
# byte-identical: the images (.elf, .bin, .hex, .srec) and the object modules.
# A user can then check their build against a published one.
# Arguments: SOURCE_DIR (the source tree), WORK_DIR (emptied first).
file(REMOVE_RECURSE ${WORK_DIR})
set(checkouts ${WORK_DIR}/a ${WORK_DIR}/second/checkout/of-the-same-commit)
set(configs FLASH_512KB_PFLASH RAM_128KB)
set(artifacts Orvane_k60_tower.elf Orvane_k60_tower.bin Orvane_k60_tower.hex
    Orvane_k60_tower.srec Orvane.o start.o)

foreach(checkout IN LISTS checkouts)
    # What the firmware build reads: nothing of the host build is needed.
    file(MAKE_DIRECTORY ${checkout})
    file(COPY ${SOURCE_DIR}/CMakeLists.txt ${SOURCE_DIR}/cmake ${SOURCE_DIR}/src
        ${SOURCE_DIR}/build DESTINATION ${checkout})
    foreach(config IN LISTS configs)
        execute_process(
            COMMAND ${CMAKE_COMMAND} -S ${checkout} -B ${checkout}/out/${config}
                -DCMAKE_TOOLCHAIN_FILE=${checkout}/cmake/arm-none-eabi.cmake
                -DORVANE_CONFIG=${config} -DCMAKE_BUILD_TYPE=MinSizeRel
            RESULT_VARIABLE failed OUTPUT_QUIET ERROR_VARIABLE errors)
        if(NOT failed)
            execute_process(COMMAND ${CMAKE_COMMAND} --build ${checkout}/out/${config} -j 4
                RESULT_VARIABLE failed OUTPUT_QUIET ERROR_VARIABLE errors)
        endif()
        if(failed)
            message(FATAL_ERROR "the ${config} build in ${checkout} fails:\n${errors}")
        endif()
    endforeach()
endforeach()

list(GET checkouts 0 first)
list(GET checkouts 1 second)
set(differ "")
set(compared 0)
foreach(config IN LISTS configs)
    foreach(artifact IN LISTS artifacts)
        set(one ${first}/out/${config}/${artifact})
        set(other ${second}/out/${config}/${artifact})
        if(NOT EXISTS ${one} OR NOT EXISTS ${other})
            message(FATAL_ERROR "${config}/${artifact} was not built")
        endif()
        execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${one} ${other}
            RESULT_VARIABLE different)
        if(different)
            string(APPEND differ " ${config}/${artifact}")
        endif()
        math(EXPR compared "${compared} + 1")
    endforeach()
endforeach()
if(differ)
    message(FATAL_ERROR "built in two directories, these artifacts differ:${differ}")
endif()
message("${compared} artifacts byte-identical in ${first} and ${second}")
