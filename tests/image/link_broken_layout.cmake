# Links the firmware's objects with a linker configuration changed by one edit
# and prints what the linker says; fails if the edit does not apply or the link
# succeeds. Arguments: RELINK_FILE (written by the firmware build), SCRIPT,
# REPLACE, WITH, OUTPUT (a path prefix for the broken files).
include(${RELINK_FILE})
file(READ ${SCRIPT} layout)
string(FIND "${layout}" "${REPLACE}" found)
if(found EQUAL -1)
    message(FATAL_ERROR "'${REPLACE}' does not occur in ${SCRIPT}: the broken layout is out of date")
endif()
string(REPLACE "${REPLACE}" "${WITH}" broken "${layout}")
file(WRITE ${OUTPUT}.ld "${broken}")
execute_process(
    COMMAND ${RELINK_COMPILER} ${RELINK_OPTIONS} -T${OUTPUT}.ld ${RELINK_OBJECTS} -o ${OUTPUT}.elf
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(result EQUAL 0)
    message(FATAL_ERROR "the broken layout ${OUTPUT}.ld linked without an error")
endif()
message("${output}")
