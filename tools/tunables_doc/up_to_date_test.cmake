# docs/tunables.md is what tunables_doc writes from the code as it is now.
include(${CMAKE_CURRENT_LIST_DIR}/../cli_test_common.cmake)
run(0 ${TOOL} --source ${SOURCE} --out ${WORK}/tunables.md)
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${DOC} ${WORK}/tunables.md RESULT_VARIABLE same)
if(NOT same EQUAL 0)
  execute_process(COMMAND diff -u ${DOC} ${WORK}/tunables.md OUTPUT_VARIABLE delta)
  message(FATAL_ERROR "${DOC} does not match the code; regenerate it with\n"
    "  ${TOOL} --source ${SOURCE} --out ${DOC}\n${delta}")
endif()
