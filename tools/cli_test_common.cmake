# Shared by the command-line tests of the tools, run with cmake -P: a fresh
# ${WORK} directory, and checks on a tool's exit code and output.
include(${CMAKE_CURRENT_LIST_DIR}/emulator.cmake)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

# Runs the command in ARGN; fails unless it exits with expect_rc. Its output
# is left in OUT and ERR.
function(run expect_rc)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL expect_rc)
    message(FATAL_ERROR "${ARGN}: exit ${rc}, expected ${expect_rc}\n${out}\n${err}")
  endif()
  set(OUT "${out}" PARENT_SCOPE)
  set(ERR "${err}" PARENT_SCOPE)
endfunction()

# Fails unless the text matches every pattern given. The patterns are read one
# argument at a time, since a list of them would split one holding a ";".
function(expect text)
  math(EXPR last "${ARGC} - 1")
  foreach(i RANGE 1 ${last})
    if(NOT text MATCHES "${ARGV${i}}")
      message(FATAL_ERROR "expected /${ARGV${i}}/ in:\n${text}")
    endif()
  endforeach()
endfunction()
