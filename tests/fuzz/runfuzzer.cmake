# Runs one fuzzer over a fresh copy of its seeds, so that what it adds never
# reaches the checked-in corpus. -DFUZZER, -DSEEDS, -DWORK, -DOPTIONS (a list).

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/corpus ${WORK}/artifacts)
file(COPY ${SEEDS}/ DESTINATION ${WORK}/corpus)
execute_process(
    COMMAND ${FUZZER} ${OPTIONS} -artifact_prefix=${WORK}/artifacts/ ${WORK}/corpus
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    file(GLOB found ${WORK}/artifacts/*)
    message(FATAL_ERROR "${FUZZER} failed (${result}); reproducer: ${found}")
endif()
