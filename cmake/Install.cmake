# Install rules and the CMake package QueryFilter: the host library, the
# plug-in, the host tool, the public headers (host layer and interfaces) and a
# package configuration, so that another project can find_package(QueryFilter)
# and link QueryFilter::hmihost. The rules run deferred, at the end of the
# top-level CMakeLists, so that every target exists whatever the place of the
# include() line.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set_property(GLOBAL PROPERTY QF_INSTALL_RULES ON)

function(qf_install_rules)
  set(pkgdir ${CMAKE_INSTALL_LIBDIR}/cmake/QueryFilter)
  set(incdir ${CMAKE_INSTALL_INCLUDEDIR}/queryfilter)

  # Installed headers keep the src/ layout: #include "host/values.h".
  target_include_directories(hmihost PUBLIC $<INSTALL_INTERFACE:${incdir}>)
  install(TARGETS hmihost EXPORT QueryFilterTargets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # trace_state.h is the host library's own, shared by its trace sources.
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/src/host/ DESTINATION ${incdir}/host
          FILES_MATCHING PATTERN "*.h" PATTERN "trace_state.h" EXCLUDE)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/src/interfaces/ DESTINATION ${incdir}/interfaces
          FILES_MATCHING PATTERN "*.h")

  # The plug-in is loaded at run time by path, never linked: not exported.
  if(TARGET queryfilter)
    install(TARGETS queryfilter LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  endif()
  if(TARGET qf)
    install(TARGETS qf RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()

  # pkg-config, for hosts built without CMake; paths relative to the prefix
  # given at install time (cmake --install --prefix) are not known here, so
  # the file is written for CMAKE_INSTALL_PREFIX and rewritten at install.
  install(CODE "
    set(QF_PC_LIBDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}\")
    set(QF_PC_INCLUDEDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_INCLUDEDIR}\")
    set(PROJECT_VERSION ${PROJECT_VERSION})
    configure_file(${CMAKE_SOURCE_DIR}/cmake/queryfilter.pc.in
                   \${CMAKE_CURRENT_BINARY_DIR}/queryfilter.pc @ONLY)
    file(INSTALL \${CMAKE_CURRENT_BINARY_DIR}/queryfilter.pc
         DESTINATION \${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig)")
  install(FILES ${CMAKE_SOURCE_DIR}/docs/qf.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})

  install(EXPORT QueryFilterTargets NAMESPACE QueryFilter:: DESTINATION ${pkgdir})
  configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/QueryFilterConfig.cmake.in
                                ${CMAKE_BINARY_DIR}/QueryFilterConfig.cmake
                                INSTALL_DESTINATION ${pkgdir}
                                PATH_VARS CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_INCLUDEDIR)
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/QueryFilterConfigVersion.cmake
                                   VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_BINARY_DIR}/QueryFilterConfig.cmake
                ${CMAKE_BINARY_DIR}/QueryFilterConfigVersion.cmake
          DESTINATION ${pkgdir})
endfunction()

cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL qf_install_rules)
