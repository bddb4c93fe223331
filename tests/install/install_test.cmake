# Installs the build tree into a scratch prefix, builds a host apart from it
# with find_package, and runs that host on the installed configuration set:
# the library must load it and log the project's version.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(prefix ${WORK}/prefix)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN}: exit ${rc}\n${out}\n${err}")
  endif()
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix})
foreach(f include/zuvodizuvido/game_sched_interface.h include/zuvodizuvido/game_sched_backend.h
          share/zuvodizuvido/config/odm/etc/xml/gamesched_comm_config.xml
          share/zuvodizuvido/config/odm/etc/xml/gamesched_platform_config.xml
          share/zuvodizuvido/config/odm/etc/xml/runtime_fomula.txt
          share/zuvodizuvido/config/odm/etc/xml/power_fomula.txt
          share/zuvodizuvido/config/odm/etc/xml/freq_info.bin)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
file(GLOB_RECURSE libs ${prefix}/*/zuvodizuvido.so)
if(NOT libs)
  message(FATAL_ERROR "zuvodizuvido.so not installed")
endif()

run(${CMAKE_COMMAND} -S ${CONSUMER} -B ${WORK}/consumer -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_CXX_COMPILER=${CXX})
run(${CMAKE_COMMAND} --build ${WORK}/consumer)
run(${CMAKE_COMMAND} -E env GAMESCHED_ROOT=${prefix}/share/zuvodizuvido/config GAMESCHED_LOG=${WORK}/log.txt
    ${WORK}/consumer/consumer)
file(READ ${WORK}/log.txt log)
string(REPLACE "." "\\." version_re "${VERSION}")
if(NOT log MATCHES "version\\[${version_re}@")
  message(FATAL_ERROR "no version line of ${VERSION} in:\n${log}")
endif()
if(log MATCHES "LoadFile error")
  message(FATAL_ERROR "the installed configuration set did not load:\n${log}")
endif()
