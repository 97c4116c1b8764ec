# Installation and the package for consumers:
#   <prefix>/lib/libtul.so.<version> with the soname libtul.so.<abi>  (runtime)
#   <prefix>/include/tul/tul.h, the libtul.so link, the CMake package
#   <prefix>/lib/libtul.a, the static library (tul::tul_static)
#   <prefix>/lib/cmake/tul (find_package(tul) -> tul::tul, version file) and
#   <prefix>/lib/pkgconfig/tul.pc                                      (development)
#   <prefix>/bin/tul, tul-... : the host tools                          (tools)
# `cmake --install BUILD [--prefix DIR] [--component C]`.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# tul_install_tool(TARGET...): installs host tool executables into bin/.
function(tul_install_tool)
  if(TUL_INSTALL)
    install(TARGETS ${ARGN} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
    set_target_properties(${ARGN} PROPERTIES TUL_INSTALLED_TOOL ON)  # its manual page is installed too
  endif()
endfunction()

# tul_install_man_pages(FILE...): installs manual pages of installed tools
# (made by the `man` target when help2man is available; those not made are
# passed over) into share/man/man1.
function(tul_install_man_pages)
  if(TUL_INSTALL)
    install(FILES ${ARGN} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools OPTIONAL)
  endif()
endfunction()

if(NOT TUL_INSTALL)
  return()
endif()

set(TUL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tul)

set(_tul_installed_libraries tul)
if(TUL_IS_TOP_LEVEL)
  list(APPEND _tul_installed_libraries tul_archive)
endif()
install(TARGETS ${_tul_installed_libraries} EXPORT tulTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/tul/tul.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tul
        COMPONENT development)

# find_package(tul [VERSION]): the imported target tul::tul. While the major
# version is 0 a minor release may change the interface, so the minor
# version must match as well.
install(EXPORT tulTargets NAMESPACE tul:: DESTINATION ${TUL_CMAKE_DIR} COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/tulConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/package/tulConfig.cmake
                              INSTALL_DESTINATION ${TUL_CMAKE_DIR})
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(_tul_compatibility SameMinorVersion)
else()
  set(_tul_compatibility SameMajorVersion)
endif()
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/tulConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY ${_tul_compatibility})
install(FILES ${PROJECT_BINARY_DIR}/package/tulConfig.cmake
              ${PROJECT_BINARY_DIR}/package/tulConfigVersion.cmake
        DESTINATION ${TUL_CMAKE_DIR} COMPONENT development)

# tul.pc names the prefix the files are installed to, which `cmake --install
# --prefix` may change after configuration, so it is written at install time.
install(CODE "
  set(TUL_PC_VERSION [==[${PROJECT_VERSION}]==])
  set(TUL_PC_LIBDIR [==[${CMAKE_INSTALL_LIBDIR}]==])
  set(TUL_PC_INCLUDEDIR [==[${CMAKE_INSTALL_INCLUDEDIR}]==])
  set(TUL_PC_TEMPLATE [==[${CMAKE_CURRENT_LIST_DIR}/tul.pc.in]==])
  set(TUL_PC_OUTPUT [==[${PROJECT_BINARY_DIR}/package/tul.pc]==])
  include([==[${CMAKE_CURRENT_LIST_DIR}/TulPkgConfig.cmake]==])
" COMPONENT development)
install(FILES ${PROJECT_BINARY_DIR}/package/tul.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT development)
