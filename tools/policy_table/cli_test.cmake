# Drives the built tool on the sample table: round trip, check, and a damaged
# copy that build's output no longer matches.
include(${CMAKE_CURRENT_LIST_DIR}/../cli_test_common.cmake)

# The shipped table dumps back to its source text, and a rebuild gives the same bytes.
run(0 ${TOOL} dump ${BIN} ${WORK}/dumped.txt)
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${TXT} ${WORK}/dumped.txt RESULT_VARIABLE same)
if(NOT same EQUAL 0)
  message(FATAL_ERROR "dump of the built table differs from ${TXT}")
endif()
run(0 ${TOOL} build ${WORK}/dumped.txt ${WORK}/rebuilt.bin)
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${BIN} ${WORK}/rebuilt.bin RESULT_VARIABLE same)
if(NOT same EQUAL 0)
  message(FATAL_ERROR "rebuilding the dumped text gives other bytes")
endif()

run(0 ${TOOL} check --domains 3 ${BIN})
if(NOT OUT MATCHES "OK")
  message(FATAL_ERROR "check of the sample: ${OUT}")
endif()

# A copy cut in the middle of the default block is rejected, naming the offset.
execute_process(COMMAND head -c 60 ${BIN} OUTPUT_FILE ${WORK}/cut.bin RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot cut the table")
endif()
run(1 ${TOOL} check ${WORK}/cut.bin)
if(NOT ERR MATCHES "error: offset [0-9]+: ")
  message(FATAL_ERROR "check of a cut table: ${ERR}")
endif()
run(1 ${TOOL} dump ${WORK}/cut.bin)
if(NOT ERR MATCHES "offset [0-9]+: ")
  message(FATAL_ERROR "dump of a cut table: ${ERR}")
endif()

# A faulty text names its line.
file(WRITE ${WORK}/bad.txt "block default\n  tile 0: 10\n  agent 0 keys 1\n")
run(1 ${TOOL} build ${WORK}/bad.txt ${WORK}/bad.bin)
if(NOT ERR MATCHES "line 3: ")
  message(FATAL_ERROR "build of a faulty text: ${ERR}")
endif()
if(EXISTS ${WORK}/bad.bin)
  message(FATAL_ERROR "a failed build left an output file")
endif()
