# Runs the libFuzzer target for RUNS inputs with seed 1 from the seed corpus
# CORPUS, collecting what it finds in the emptied directory SCRATCH. Fails if
# the target reports anything.
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})
execute_process(
    COMMAND ${FUZZER} -runs=${RUNS} -seed=1 -dict=${DICTIONARY} -print_final_stats=1
        -artifact_prefix=${SCRATCH}/ ${SCRATCH} ${CORPUS}
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "printk_fuzz: the fuzz target failed (${status}); the input is in ${SCRATCH}")
endif()
