# Installs the build into a scratch prefix, then builds hosts against it as
# their authors would: the small host in package_consumer/ and the README's
# CMake lines and C++ example as printed (with a main around the snippet),
# both through find_package(QueryFilter) without setting a C++ standard, and
# package_consumer/main.cpp once more through pkg-config alone.
# Arguments: BUILD_DIR, SOURCE_DIR, WORK_DIR, README, CMAKE_GENERATOR, CXX.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

function(expect_output pattern what)
  if(NOT last_output MATCHES "${pattern}")
    message(FATAL_ERROR "unexpected output of ${what}: ${last_output}")
  endif()
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(f include/queryfilter/host/values.h include/queryfilter/interfaces/ids.h
          lib/cmake/QueryFilter/QueryFilterConfig.cmake lib/libqueryfilter.so lib/libhmihost.so
          lib/libhmihost.so.1 lib/pkgconfig/queryfilter.pc share/man/man1/qf.1
          share/doc/QueryFilter/LICENSE)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
if(NOT IS_SYMLINK ${prefix}/lib/libhmihost.so)
  message(FATAL_ERROR "lib/libhmihost.so is not the link to the versioned library")
endif()

# 1. The small host, as a CMake project.
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G ${CMAKE_GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
run(${WORK_DIR}/build/tiny_host)
expect_output("a > 1: true for a=5, false for a=0" tiny_host)

# 2. The README's host example, its blocks taken from the README as printed.
file(READ ${README} readme)
string(FIND "${readme}" "## Using the library from a host" at)
if(at EQUAL -1)
  message(FATAL_ERROR "README: no section 'Using the library from a host'")
endif()
string(SUBSTRING "${readme}" ${at} -1 section)
string(REGEX MATCH "```cmake\n([^`]*)```" _ "${section}")
set(cmake_lines "${CMAKE_MATCH_1}")
string(REGEX MATCH "```cpp\n([^`]*)```" _ "${section}")
set(cpp_lines "${CMAKE_MATCH_1}")
if(cmake_lines STREQUAL "" OR cpp_lines STREQUAL "")
  message(FATAL_ERROR "README: the host example's cmake or cpp block is missing")
endif()
# The includes stay at the top; every other line goes into main.
string(REGEX MATCHALL "#include[^\n]*\n" includes "${cpp_lines}")
string(REGEX REPLACE "#include[^\n]*\n" "" body "${cpp_lines}")
string(REPLACE ";" "" includes "${includes}")
set(example ${WORK_DIR}/readme_example)
file(WRITE ${example}/main.cpp "${includes}\nint main() {\n${body}\n    return verdict == 0 ? 0 : 1;\n}\n")
file(WRITE ${example}/CMakeLists.txt
     "cmake_minimum_required(VERSION 3.25)\nproject(ReadmeExample LANGUAGES CXX)\n${cmake_lines}")
run(${CMAKE_COMMAND} -S ${example} -B ${example}/build -G ${CMAKE_GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix})
run(${CMAKE_COMMAND} --build ${example}/build)
run(${example}/build/tiny_host)

# 3. The small host through pkg-config, without CMake.
set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
run(pkg-config --cflags --libs queryfilter)
string(STRIP "${last_output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run(pkg-config --variable=plugin queryfilter)
string(STRIP "${last_output}" plugin)
run(${CXX} -o ${WORK_DIR}/pc_host ${SOURCE_DIR}/main.cpp ${flags} "-DQF_PLUGIN=\"${plugin}\""
    -Wl,-rpath,${prefix}/lib)
run(${WORK_DIR}/pc_host)
expect_output("a > 1: true for a=5, false for a=0" "the pkg-config host")

# The installed tool finds the installed host library and plug-in by itself.
run(${prefix}/bin/qf filter --json "a > 1" a=3)
expect_output("\"verdict\":true" "the installed qf")
