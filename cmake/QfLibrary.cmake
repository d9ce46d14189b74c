# qf_subsystem_library(name [EXTRA_SOURCES ...] [DEPS ...])
# A static library of every .cpp in the calling folder, compiled with hidden
# visibility for the plug-in. Without sources it is an interface library, so a
# subsystem folder can exist before its first source file.
function(qf_subsystem_library name)
  cmake_parse_arguments(L "" "" "EXTRA_SOURCES;DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(APPEND sources ${L_EXTRA_SOURCES})
  if(sources)
    add_library(${name} STATIC ${sources})
    set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden
                                             VISIBILITY_INLINES_HIDDEN ON)
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${L_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${L_DEPS})
  endif()
endfunction()
