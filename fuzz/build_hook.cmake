# Included right after the top-level project() (CMAKE_PROJECT_INCLUDE) by
# scripts/fuzz.sh: adds the fuzz targets without touching the top-level build
# files. They are read before the rest of the tree, so fuzz/CMakeLists.txt sets
# its own language level and sanitizer flags; library targets are resolved by
# name at generation time.
if(QF_FUZZ)
  add_subdirectory(${CMAKE_SOURCE_DIR}/fuzz ${CMAKE_BINARY_DIR}/fuzz)
endif()
