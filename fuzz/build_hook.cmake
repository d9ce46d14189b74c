# Included right after the top-level project() (CMAKE_PROJECT_INCLUDE) by
# scripts/fuzz.sh and scripts/lint.sh: defers adding the fuzz targets until the
# whole tree has been read, so that they see every library and option.
if(QF_FUZZ)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL add_subdirectory
                 ${CMAKE_SOURCE_DIR}/fuzz ${CMAKE_BINARY_DIR}/fuzz)
endif()
