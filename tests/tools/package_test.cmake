# Installs the build into a scratch prefix, builds the small host in
# package_consumer/ against it with find_package(QueryFilter), and runs it.
# Arguments: BUILD_DIR, SOURCE_DIR, WORK_DIR, CMAKE_GENERATOR.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(f include/queryfilter/host/values.h include/queryfilter/interfaces/ids.h
          lib/cmake/QueryFilter/QueryFilterConfig.cmake lib/libqueryfilter.so lib/libhmihost.so)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G ${CMAKE_GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
run(${WORK_DIR}/build/tiny_host)
message(STATUS "tiny_host: ${last_output}")
if(NOT last_output MATCHES "a > 1: true for a=5, false for a=0")
  message(FATAL_ERROR "unexpected output of tiny_host: ${last_output}")
endif()

# The installed tool finds the installed host library and plug-in by itself.
run(${prefix}/bin/qf filter --json "a > 1" a=3)
if(NOT last_output MATCHES "\"verdict\":true")
  message(FATAL_ERROR "unexpected output of the installed qf: ${last_output}")
endif()
